// ALSA directly, on the "default" device: small periods, playback starting with the first
// period written. Resting drops the stream; the next write starts it again.
#include <alsa/asoundlib.h>

#include "audio_output.h"

namespace {

// Used where the request leaves these at 0. Two periods of 128 frames are 256 frames, about 5.3 ms
// at 48000 Hz.
constexpr unsigned kPeriodFrames = 128;
constexpr unsigned kPeriods = 2;

// The device side of PushAudioOutput, whose thread decides when to write, rest and resume. m_pcm
// is null while no device is open.
class AlsaOutput final : public PushAudioOutput {
public:
    // Stop has to run here: by the time the base destructor runs, this class's overrides and m_pcm
    // are gone.
    ~AlsaOutput() override { Stop(); }

    bool Open(const AudioRequest& request, std::string* reason) override
    {
        m_info.backEnd = "alsa";
        m_info.device = "default";
        int err = snd_pcm_open(&m_pcm, m_info.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (err < 0) {
            m_pcm = nullptr;
            *reason = std::string("cannot open ALSA device default: ") + snd_strerror(err);
            return false;
        }
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = request.rate;
        snd_pcm_uframes_t period = request.periodFrames ? request.periodFrames : kPeriodFrames;
        snd_pcm_uframes_t buffer = period * (request.periods ? request.periods : kPeriods);
        // Each call narrows what `hw` still allows and the last one applies it; the first refusal
        // ends the chain with its code in err. The _near calls write the value they settled on
        // back into rate, period and buffer.
        if ((err = snd_pcm_hw_params_any(m_pcm, hw)) < 0 ||
            (err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (err = snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_FLOAT)) < 0 ||
            (err = snd_pcm_hw_params_set_channels(m_pcm, hw, 2)) < 0 ||
            (err = snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, nullptr)) < 0 ||
            (err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr)) < 0 ||
            (err = snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer)) < 0 ||
            (err = snd_pcm_hw_params(m_pcm, hw)) < 0) {
            *reason = std::string("ALSA device default refused 2-channel float output: ") + snd_strerror(err);
            return false;
        }
        // The sizes are read back once applied, as they may differ from those asked for; the start
        // threshold and m_info are built on these.
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(m_pcm, sw);
        // Start as soon as the first period is there: the period that carries the strike.
        snd_pcm_sw_params_set_start_threshold(m_pcm, sw, period);
        snd_pcm_sw_params_set_avail_min(m_pcm, sw, period);
        if ((err = snd_pcm_sw_params(m_pcm, sw)) < 0) {
            *reason = std::string("ALSA device default refused its start settings: ") + snd_strerror(err);
            return false;
        }
        // "default" may be a sound card or a plug-in (PulseAudio's, say): name which.
        m_info.device = std::string("default (") + snd_pcm_type_name(snd_pcm_type(m_pcm)) + ")";
        m_info.rate = rate;
        m_info.periodFrames = static_cast<unsigned>(period);
        // Rounded up, since the buffer need not be a whole number of periods: 1000 frames in
        // periods of 256 count as 4.
        m_info.periods = static_cast<unsigned>((buffer + period - 1) / period);
        m_info.latencyMs = 1000.0 * static_cast<double>(buffer) / rate;
        return true;
    }

    AudioOutputInfo Info() const override { return m_info; }
    unsigned Underruns() const override { return m_underruns.load(); }

protected:
    bool Write(const float* data, unsigned frames) override
    {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
            if (n == -EAGAIN)
                continue;
            if (n < 0) {
                if (n == -EPIPE)
                    ++m_underruns;
                // Recovery prepares the stream again after an underrun or a suspend, and the same
                // frames are then written once more. An error it cannot mend comes back negative,
                // and false tells the caller that the device is gone.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0)
                    return false;
                continue;
            }
            // A write may take only part: if 100 of 128 frames went in, data moves on by 200
            // floats (two channels) and 28 frames remain.
            data += 2 * n;
            frames -= static_cast<unsigned>(n);
        }
        return true;
    }

    // Drop discards what is still queued instead of playing it out. The stream then accepts no
    // write until Resume has prepared it, so the two belong together in this order.
    void Rest() override { snd_pcm_drop(m_pcm); }
    void Resume() override { snd_pcm_prepare(m_pcm); }

    void CloseDevice() override
    {
        // May be called with nothing open, after a failed open or a second Stop; clearing m_pcm
        // keeps the handle from being closed twice.
        if (m_pcm) {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
    }

private:
    snd_pcm_t* m_pcm = nullptr;
    AudioOutputInfo m_info;
    // Atomic because Write counts on the audio thread while Underruns may be called from another.
    std::atomic<unsigned> m_underruns{0};
};

} // namespace

std::unique_ptr<AudioOutput> CreateAlsaOutput() { return std::make_unique<AlsaOutput>(); }
