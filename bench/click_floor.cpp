// The floor of a sound server for the latency rows: the least a client of it can do. A window
// ("Velmiro floor") whose left and right halves are two buttons: a mouse button let go over one
// half starts velmiro's strike on that side at once, measured the way velmiro's strike buttons
// are. The strike is the same sound: the bass drum of the font given, at the big button's
// velocity, rendered once at start by velmiro's own synthesizer, so that the time its attack
// takes to rise out of silence is in both figures and the two differ only in the way to the
// server. The output runs all the time and writes the strike the moment it is signalled,
// through the way named:
//   pulseaudio  a stream with a small buffer; the strike is written over what is queued, from
//               the server's read position on, so that it plays as soon as the server can play it
//   jack        in the next process cycle
//   alsa        ALSA's default device, two 128-frame periods; in the next period written
//   pipewire    a stream of PipeWire's own protocol asking the node.latency velmiro asks
//               (64/48000), in the next cycle
//
//   click_floor --audio pulseaudio|jack|alsa|pipewire --soundfont FILE
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/pipewire_format.h"
#include "core/strike_rules.h"
#include "synth/synth_engine.h"
#include "tests/harness/jack_stereo_client.h"

namespace {

constexpr unsigned kRate = 48000;

// The strike both sides play: 300 ms of the drum, so that a second one meets the first still
// sounding.
class Drum {
public:
    // The left channel of a strike on the left, which is the right channel of one on the right.
    bool Load(const std::string& soundFont, std::string* error)
    {
        const std::unique_ptr<SynthEngine> synth = SynthEngine::Create(soundFont, kRate, error);
        if (!synth)
            return false;
        for (const ShortMessage m : ButtonStrike(Side::WrestlerA, StrikeStrength::Big))
            synth->Send(m);
        std::vector<float> stereo(2 * kRate * 3 / 10);
        synth->Render(stereo.data(), stereo.data() + 1, kRate * 3 / 10, 2);
        for (std::size_t i = 0; i < stereo.size(); i += 2)
            m_samples.push_back(stereo[i]);
        return true;
    }
    // Starts the strike on one side (0 left, 1 right); any thread may call it.
    void Strike(int side) { m_pending.store(side + 1); }
    // Fills `frames` stereo frames, starting a pending strike at the first of them.
    void Render(float* left, float* right, unsigned frames)
    {
        if (const int side = m_pending.exchange(0); side > 0) {
            m_side = side - 1;
            m_at = 0;
        }
        for (unsigned i = 0; i < frames; ++i) {
            const float s = m_at < m_samples.size() ? m_samples[m_at++] : 0.0f;
            left[i] = m_side == 0 ? s : 0.0f;
            right[i] = m_side == 1 ? s : 0.0f;
        }
    }
    bool Pending() const { return m_pending.load() != 0; }

private:
    std::vector<float> m_samples;
    std::atomic<int> m_pending{0};
    int m_side = 0;
    std::size_t m_at = ~std::size_t(0) >> 1;
};

Drum g_drum;
std::atomic<bool> g_quit{false};

class Output {
public:
    virtual ~Output() = default;
    virtual bool Start() = 0;
    // The window saw a button let go over one side.
    virtual void Signal(int side) { g_drum.Strike(side); }
};

class PulseOutput : public Output {
public:
    bool Start() override
    {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "velmiro floor");
        pa_context_set_state_callback(
            m_context,
            [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(m_loop) < 0)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) &&
               pa_context_get_state(m_context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(m_loop);
        bool ok = pa_context_get_state(m_context) == PA_CONTEXT_READY;
        if (ok) {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
            m_stream = pa_stream_new(m_context, "floor", &spec, nullptr);
            pa_stream_set_write_callback(
                m_stream,
                [](pa_stream* s, std::size_t bytes, void* self) {
                    static_cast<PulseOutput*>(self)->Write(s, bytes, PA_SEEK_RELATIVE);
                },
                this);
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = 2 * 128 * 8; // 5.3 ms, as little as a client may ask
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = 128 * 8;
            ok = pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }
    void Signal(int side) override
    {
        g_drum.Strike(side);
        // Over what is queued, from where the server reads.
        pa_threaded_mainloop_lock(m_loop);
        Write(m_stream, 2 * 128 * 8, PA_SEEK_RELATIVE_ON_READ);
        pa_threaded_mainloop_unlock(m_loop);
    }

private:
    void Write(pa_stream* s, std::size_t bytes, pa_seek_mode_t seek)
    {
        const unsigned frames = unsigned(bytes / 8);
        std::vector<float> l(frames), r(frames), both(2 * frames);
        g_drum.Render(l.data(), r.data(), frames);
        for (unsigned i = 0; i < frames; ++i) {
            both[2 * i] = l[i];
            both[2 * i + 1] = r[i];
        }
        pa_stream_write(s, both.data(), both.size() * sizeof(float), nullptr, 0, seek);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};

class JackOutput : public Output {
public:
    bool Start() override
    {
        if (!OpenJackStereoClient("velmiro-floor", nullptr, JackPortIsOutput, {"left", "right"}, &m_jack))
            return false;
        jack_set_process_callback(
            m_jack.client,
            [](jack_nframes_t n, void* self) {
                auto* o = static_cast<JackOutput*>(self);
                g_drum.Render(static_cast<float*>(jack_port_get_buffer(o->m_jack.ports[0], n)),
                              static_cast<float*>(jack_port_get_buffer(o->m_jack.ports[1], n)), n);
                return 0;
            },
            this);
        if (jack_activate(m_jack.client) != 0)
            return false;
        // The first two playback ports, as velmiro takes them.
        const char** ports =
            jack_get_ports(m_jack.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        for (int i = 0; ports && ports[i] && i < 2; ++i)
            jack_connect(m_jack.client, jack_port_name(m_jack.ports[i]), ports[i]);
        jack_free(ports);
        return true;
    }

private:
    JackStereoClient m_jack;
};

class AlsaOutput : public Output {
public:
    bool Start() override
    {
        if (snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0 ||
            snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1, 5333) < 0)
            return false;
        m_thread = std::thread([this] {
            std::vector<float> l(128), r(128), both(256);
            while (!g_quit) {
                g_drum.Render(l.data(), r.data(), 128);
                for (unsigned i = 0; i < 128; ++i) {
                    both[2 * i] = l[i];
                    both[2 * i + 1] = r[i];
                }
                if (snd_pcm_writei(m_pcm, both.data(), 128) < 0)
                    snd_pcm_prepare(m_pcm);
            }
        });
        return true;
    }
    ~AlsaOutput() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    snd_pcm_t* m_pcm = nullptr;
    std::thread m_thread;
};

class PipeWireOutput : public Output {
public:
    bool Start() override
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("floor", nullptr);
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Game",
                              PW_KEY_NODE_NAME, "velmiro-floor", PW_KEY_NODE_LATENCY, "64/48000", nullptr);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* self) { static_cast<PipeWireOutput*>(self)->Process(); };
            return e;
        }();
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "floor", props, &events, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {StereoFloatFormat(builder, kRate)};
        if (!m_stream ||
            pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                           PW_STREAM_FLAG_RT_PROCESS),
                              params, 1) < 0)
            return false;
        return pw_thread_loop_start(m_loop) == 0;
    }

private:
    void Process()
    {
        pw_buffer* b = pw_stream_dequeue_buffer(m_stream);
        if (!b)
            return;
        spa_data& d = b->buffer->datas[0];
        const unsigned most = d.maxsize / 8;
        const unsigned frames = b->requested ? std::min<unsigned>(unsigned(b->requested), most) : most;
        if (auto* out = static_cast<float*>(d.data)) {
            m_left.resize(frames);
            m_right.resize(frames);
            g_drum.Render(m_left.data(), m_right.data(), frames);
            for (unsigned i = 0; i < frames; ++i) {
                out[2 * i] = m_left[i];
                out[2 * i + 1] = m_right[i];
            }
            d.chunk->offset = 0;
            d.chunk->stride = 8;
            d.chunk->size = frames * 8;
        }
        pw_stream_queue_buffer(m_stream, b);
    }

    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    std::vector<float> m_left, m_right;
};

} // namespace

int main(int argc, char** argv)
{
    const bool usage = argc == 5 && std::strcmp(argv[1], "--audio") == 0 && std::strcmp(argv[3], "--soundfont") == 0;
    const std::string audio = usage ? argv[2] : "";
    std::unique_ptr<Output> output;
    if (audio == "pulseaudio")
        output = std::make_unique<PulseOutput>();
    else if (audio == "jack")
        output = std::make_unique<JackOutput>();
    else if (audio == "alsa")
        output = std::make_unique<AlsaOutput>();
    else if (audio == "pipewire")
        output = std::make_unique<PipeWireOutput>();
    else {
        std::fprintf(stderr, "usage: click_floor --audio pulseaudio|jack|alsa|pipewire --soundfont FILE\n");
        return 2;
    }
    if (std::string error; !g_drum.Load(argv[4], &error)) {
        std::fprintf(stderr, "click_floor: %s\n", error.c_str());
        return 1;
    }
    if (!output->Start()) {
        std::fprintf(stderr, "click_floor: %s does not start\n", audio.c_str());
        return 1;
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "click_floor: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    constexpr std::uint16_t kWidth = 480, kHeight = 320;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char title[] = "Velmiro floor";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                        title);
    // Closed as a window manager closes a window.
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    xcb_map_window(c, window);
    xcb_flush(c);

    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const int type = e->response_type & 0x7F;
        if (type == XCB_BUTTON_RELEASE)
            output->Signal(reinterpret_cast<xcb_button_release_event_t*>(e)->event_x < kWidth / 2 ? 0 : 1);
        const bool close = type == XCB_CLIENT_MESSAGE &&
                           reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == deleteWindow;
        std::free(e);
        if (close)
            break;
    }
    g_quit = true;
    xcb_disconnect(c);
    return 0;
}
