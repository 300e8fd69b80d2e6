// JACK: a client of a server that is already running (one is never started: that stalls for
// seconds where none runs). The server's process callback pulls the samples; its period and
// the playback ports' latency are the server's to choose.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "audio_output.h"

namespace {

void Quiet(const char*) {}

class JackOutput final : public AudioOutput {
public:
    ~JackOutput() override { Stop(); }

    bool Open(const AudioRequest&, std::string* reason) override
    {
        static std::once_flag quiet;
        // libjack prints every failed connection attempt; the caller reports its own reason.
        std::call_once(quiet, [] {
            jack_set_error_function(Quiet);
            jack_set_info_function(Quiet);
        });
        jack_status_t status{};
        m_client = jack_client_open("Velmiro", JackNoStartServer, &status);
        if (!m_client) {
            *reason = "no JACK server running";
            return false;
        }
        m_left = jack_port_register(m_client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        m_right = jack_port_register(m_client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!m_left || !m_right) {
            *reason = "cannot register JACK output ports";
            return false;
        }
        jack_set_process_callback(m_client, &JackOutput::Process, this);
        jack_set_xrun_callback(m_client, &JackOutput::Xrun, this);
        m_info.backEnd = "jack";
        m_info.device = jack_get_client_name(m_client);
        m_info.rate = jack_get_sample_rate(m_client);
        m_info.periodFrames = jack_get_buffer_size(m_client);
        m_info.periods = 2;
        m_info.latencyMs = 1000.0 * m_info.periodFrames * m_info.periods / m_info.rate;
        return true;
    }

    bool Start(AudioSource& source, std::string* reason) override
    {
        m_source.store(&source);
        if (jack_activate(m_client) != 0) {
            *reason = "JACK refused to activate the client";
            return false;
        }
        m_active = true;
        // Play into the first two physical outputs, as a desktop user expects.
        if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsPhysical | JackPortIsInput)) {
            if (ports[0]) {
                jack_connect(m_client, jack_port_name(m_left), ports[0]);
                jack_connect(m_client, jack_port_name(m_right),
                             ports[1] ? ports[1] : ports[0]);
            }
            jack_free(ports);
        }
        jack_latency_range_t range{};
        jack_port_get_latency_range(m_left, JackPlaybackLatency, &range);
        if (range.max > 0) {
            m_info.latencyMs = 1000.0 * range.max / m_info.rate;
            m_info.periods = (range.max + m_info.periodFrames - 1) / m_info.periodFrames;
        }
        return true;
    }

    void Stop() override
    {
        if (!m_client)
            return;
        if (m_active)
            jack_deactivate(m_client);
        m_active = false;
        jack_client_close(m_client);
        m_client = nullptr;
    }

    AudioOutputInfo Info() const override { return m_info; }
    unsigned Underruns() const override { return m_xruns.load(); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* out = static_cast<JackOutput*>(self);
        auto* left = static_cast<float*>(jack_port_get_buffer(out->m_left, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(out->m_right, frames));
        AudioSource* source = out->m_source.load();
        // The server calls every period whether anything sounds or not: with no voice there
        // is nothing to render, and skipping the synthesizer keeps an idle pad cheap.
        if (source->Silent()) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        } else {
            source->Render(left, right, frames, 1);
        }
        return 0;
    }
    static int Xrun(void* self)
    {
        ++static_cast<JackOutput*>(self)->m_xruns;
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    std::atomic<AudioSource*> m_source{nullptr};
    bool m_active = false;
    AudioOutputInfo m_info;
    std::atomic<unsigned> m_xruns{0};
};

} // namespace

std::unique_ptr<AudioOutput> CreateJackOutput() { return std::make_unique<JackOutput>(); }
