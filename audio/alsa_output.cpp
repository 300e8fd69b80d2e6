// ALSA directly, on the "default" device: small periods, playback starting with the first
// period written.
//
// Implemented features:
//  [x] Rests while nothing sounds: a card is stopped and prepared again at once, so the next
//      write starts it; a plug-in that feeds a sound server is paused, which keeps its stream.
//  [x] Reconnects: a device that is gone, stuck, or fails again straight after each mend is
//      closed and opened again until it plays.
//  [x] Counts underruns: the device's xruns.
//  [ ] Grows its buffer: no; the buffer is set when the device opens.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/push_audio_output.h"
#include "libs/alsa_library.h"
#include "libs/pipewire_library.h"

namespace {

constexpr unsigned kPeriodFrames = 128;
constexpr unsigned kPeriods = 2;

// PulseAudio's ALSA plug-in turns every underflow of its server stream into an xrun, and the
// snd_pcm_prepare that mends one replaces the server stream with a new one, which the server
// may serve only after a whole idle block of its own (2 s on a null sink): the strike comes
// seconds late. With handle_underrun off, the server mends its own underflows and the stream
// lives on. Returns a copy of the configuration with that set where "default" is the plug-in
// and says nothing about it; null where there is nothing to change.
snd_config_t* ConfigWithoutPulseUnderrunHandling()
{
    snd_config_t* top = nullptr;
    if (Alsa().snd_config_update_ref(&top) < 0)
        return nullptr;
    // Resolving the name loads what it needs on demand (PulseAudio's hook adds its "default"
    // only now), as opening it would.
    snd_config_t* resolved = nullptr;
    if (Alsa().snd_config_search_definition(top, "pcm", "default", &resolved) >= 0 && resolved)
        Alsa().snd_config_delete(resolved);
    snd_config_t* local = nullptr;
    const int copied = Alsa().snd_config_copy(&local, top);
    Alsa().snd_config_unref(top);
    if (copied < 0)
        return nullptr;
    snd_config_t* pcm = nullptr;
    snd_config_t* type = nullptr;
    snd_config_t* existing = nullptr;
    snd_config_t* option = nullptr;
    const char* typeName = nullptr;
    if (Alsa().snd_config_search(local, "pcm.default", &pcm) == 0 &&
        Alsa().snd_config_get_type(pcm) == SND_CONFIG_TYPE_COMPOUND &&
        Alsa().snd_config_search(pcm, "type", &type) == 0 && Alsa().snd_config_get_string(type, &typeName) == 0 &&
        std::strcmp(typeName, "pulse") == 0 && Alsa().snd_config_search(pcm, "handle_underrun", &existing) == -ENOENT &&
        Alsa().snd_config_imake_integer(&option, "handle_underrun", 0) == 0) {
        if (Alsa().snd_config_add(pcm, option) == 0)
            return local;
        Alsa().snd_config_delete(option);
    }
    Alsa().snd_config_delete(local);
    return nullptr;
}

// alsa-lib prints its own diagnostics to stderr (a machine without a card gets a screenful
// about "card 0"); every failure that matters comes back to us as a code and reaches the
// user as one clear reason, so its chatter is left out.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput final : public PushAudioOutput {
public:
    AlsaOutput() : m_interrupt(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~AlsaOutput() override
    {
        Stop();
        if (m_interrupt >= 0)
            ::close(m_interrupt);
    }

    unsigned Underruns() const override { return m_underruns.load(); }

protected:
    bool OpenDevice(const AudioRequest& request, std::string* reason) override
    {
        std::string why;
        if (!LoadAlsa(&why)) {
            *reason = "cannot load ALSA's library: " + why;
            return false;
        }
        AudioOutputInfo info;
        m_paused = false;
        m_moved = false;
        m_stillSince = Clock::now();
        m_recoveries = 0;
        info.device = "default";
        Alsa().snd_lib_error_set_handler(&QuietAlsaErrors);
        // Opened non-blocking, so that a card another program holds is reported, not waited
        // for; writes then block as usual.
        m_config = ConfigWithoutPulseUnderrunHandling();
        // Writes stay non-blocking too: the render thread waits in poll, where Interrupt reaches it.
        int err = m_config
                      ? Alsa().snd_pcm_open_lconf(&m_pcm, info.device.c_str(), SND_PCM_STREAM_PLAYBACK,
                                                  SND_PCM_NONBLOCK, m_config)
                      : Alsa().snd_pcm_open(&m_pcm, info.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0)
            m_pcm = nullptr;
        if (err < 0) {
            CloseDevice();
            *reason = std::string("cannot open ALSA device default: ") + Alsa().snd_strerror(err);
            return false;
        }
        snd_pcm_hw_params_t* hw = nullptr;
        hw = static_cast<snd_pcm_hw_params_t*>(alloca(Alsa().snd_pcm_hw_params_sizeof()));
        std::memset(hw, 0, Alsa().snd_pcm_hw_params_sizeof());
        unsigned rate = request.rate;
        snd_pcm_uframes_t period = request.periodFrames ? request.periodFrames : kPeriodFrames;
        snd_pcm_uframes_t buffer = period * (request.periods ? request.periods : kPeriods);
        if ((err = Alsa().snd_pcm_hw_params_any(m_pcm, hw)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_FLOAT)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_channels(m_pcm, hw, 2)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, nullptr)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr)) < 0 ||
            (err = Alsa().snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer)) < 0 ||
            (err = Alsa().snd_pcm_hw_params(m_pcm, hw)) < 0) {
            *reason = std::string("ALSA device default refused 2-channel float output: ") + Alsa().snd_strerror(err);
            return false;
        }
        // A sound server's plug-in rebuilds its server stream on every prepare; pausing keeps it.
        const bool plugIn = Alsa().snd_pcm_type(m_pcm) == SND_PCM_TYPE_IOPLUG;
        m_pauseToRest = plugIn && Alsa().snd_pcm_hw_params_can_pause(hw);
        // A sound server's plug-in on a PipeWire desktop (PipeWire's own, or PulseAudio's through
        // pipewire-pulse): its paused stream leaves PipeWire's graph, and a strike from there waits
        // cycles of the quantum the graph then runs at (36 ms on a quiet desktop).
        SetRestLeavesPipeWireGraph(plugIn && PipeWireServerMayRun());
        Alsa().snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        Alsa().snd_pcm_hw_params_get_buffer_size(hw, &buffer);

        snd_pcm_sw_params_t* sw = nullptr;
        sw = static_cast<snd_pcm_sw_params_t*>(alloca(Alsa().snd_pcm_sw_params_sizeof()));
        std::memset(sw, 0, Alsa().snd_pcm_sw_params_sizeof());
        Alsa().snd_pcm_sw_params_current(m_pcm, sw);
        // Start as soon as the first period is there: the period that carries the strike.
        Alsa().snd_pcm_sw_params_set_start_threshold(m_pcm, sw, period);
        Alsa().snd_pcm_sw_params_set_avail_min(m_pcm, sw, period);
        if ((err = Alsa().snd_pcm_sw_params(m_pcm, sw)) < 0) {
            *reason = std::string("ALSA device default refused its start settings: ") + Alsa().snd_strerror(err);
            return false;
        }
        // "default" may be a sound card or a plug-in (PulseAudio's, say): name which.
        info.device = std::string("default (") + Alsa().snd_pcm_type_name(Alsa().snd_pcm_type(m_pcm)) + ")";
        info.rate = rate;
        info.periodFrames = static_cast<unsigned>(period);
        info.periods = static_cast<unsigned>((buffer + period - 1) / period);
        info.latencyMs = 1000.0 * static_cast<double>(buffer) / rate;
        m_bufferFrames = static_cast<unsigned>(buffer);
        m_rate = rate;
        Publish(info);
        return true;
    }

    Room WaitForRoom(unsigned frames) override
    {
        for (;;) {
            if (TakeInterrupt())
                return Room::Interrupted;
            const snd_pcm_sframes_t avail = Alsa().snd_pcm_avail_update(m_pcm);
            if (avail < 0) {
                if (!Recover(static_cast<int>(avail)))
                    return Room::Gone;
                continue;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) >= frames) {
                m_stillSince = Clock::now();
                return Room::Ready;
            }
            switch (Poll()) {
            case Polled::Ready:
                break;
            case Polled::Stuck:
                return Room::Gone;
            }
        }
    }

    bool Write(const float* data, unsigned frames) override
    {
        while (frames > 0) {
            const snd_pcm_sframes_t n = Alsa().snd_pcm_writei(m_pcm, data, frames);
            if (n == -EAGAIN) {
                if (Poll() == Polled::Stuck || Stopping())
                    return false;
                continue;
            }
            if (n < 0) {
                if (!Recover(static_cast<int>(n)))
                    return false;
                continue;
            }
            data += 2 * n;
            frames -= static_cast<unsigned>(n);
        }
        m_recoveries = 0;
        return true;
    }

    void Interrupt() override
    {
        const std::uint64_t one = 1;
        if (::write(m_interrupt, &one, sizeof one) < 0) {
            // Already signalled, and not yet taken: the wait ends all the same.
        }
    }

    // A card is stopped, dropping the silence it holds, and prepared straight away, so that no
    // preparing falls on the path of the strike that wakes it. A sound server's plug-in is
    // paused, which keeps its stream (a new one could wait seconds, above), and the silence it
    // holds is taken back when it resumes.
    void Rest() override
    {
        if (m_pauseToRest && Alsa().snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING &&
            Alsa().snd_pcm_pause(m_pcm, 1) == 0) {
            m_paused = true;
            return;
        }
        Alsa().snd_pcm_drop(m_pcm);
        Alsa().snd_pcm_prepare(m_pcm);
    }

    bool TakeBackQueued() override
    {
        const snd_pcm_sframes_t held = Alsa().snd_pcm_rewindable(m_pcm);
        return held > 0 && Alsa().snd_pcm_rewind(m_pcm, static_cast<snd_pcm_uframes_t>(held)) > 0;
    }

    void Resume() override
    {
        m_stillSince = Clock::now();
        if (m_paused) {
            m_paused = false;
            if (Alsa().snd_pcm_pause(m_pcm, 0) == 0) {
                // What the plug-in still holds is the silence it was paused on: taken back, so
                // that the strike written next is the next thing it plays.
                (void)TakeBackQueued();
                return;
            }
            Alsa().snd_pcm_drop(m_pcm);
        }
        if (Alsa().snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED)
            Alsa().snd_pcm_prepare(m_pcm);
    }

    void CloseDevice() override
    {
        if (m_pcm) {
            Alsa().snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
        if (m_config) {
            Alsa().snd_config_delete(m_config);
            m_config = nullptr;
        }
    }

private:
    enum class Polled { Ready, Stuck };

    // Waits for the device or Interrupt. A running device that takes nothing for far longer than
    // its buffer lasts is stuck (a server that hangs behind a plug-in), and counts as gone. Far
    // longer is a second at least: a sound server on a busy machine (a package being installed
    // beside it) can miss a few hundred milliseconds and then play on, and opening its stream
    // again would cost more than the stall. A plug-in's new stream may not move at all for its
    // first second or two (PulseAudio serves it only after a whole block of an idle sink's,
    // above): until the device has first taken something, it has that long. Opened again
    // meanwhile, it would only start waiting anew. The time counts from when the device last
    // took something, across waits that Interrupt ends (a held key wakes the output every tick).
    Polled Poll()
    {
        const int count = Alsa().snd_pcm_poll_descriptors_count(m_pcm);
        std::vector<pollfd> fds(static_cast<size_t>(std::max(count, 0)) + 1);
        const int filled =
            count > 0 ? Alsa().snd_pcm_poll_descriptors(m_pcm, fds.data(), static_cast<unsigned>(count)) : 0;
        fds[filled] = pollfd{m_interrupt, POLLIN, 0};
        const bool running = Alsa().snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING;
        if (!running)
            m_stillSince = Clock::now();
        const auto bound = std::chrono::milliseconds(
            m_moved ? std::max(kLeastStallMs, static_cast<int>(20000.0 * m_bufferFrames / m_rate)) : kFirstMoveMs);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_stillSince + bound - Clock::now());
        const int r =
            ::poll(fds.data(), static_cast<nfds_t>(filled + 1), static_cast<int>(std::max<long long>(left.count(), 0)));
        // Polled only with the buffer full: room now is what the device has taken.
        unsigned short revents = 0;
        if (r > 0 && filled > 0 &&
            Alsa().snd_pcm_poll_descriptors_revents(m_pcm, fds.data(), static_cast<unsigned>(filled), &revents) == 0 &&
            (revents & POLLOUT)) {
            m_moved = true;
            m_stillSince = Clock::now();
            return Polled::Ready;
        }
        if (running && Clock::now() - m_stillSince >= bound && Alsa().snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) {
            Log("took nothing for " + std::to_string(bound.count()) + " ms while playing: counted as gone");
            return Polled::Stuck;
        }
        return Polled::Ready;
    }

    bool TakeInterrupt()
    {
        std::uint64_t count = 0;
        return ::read(m_interrupt, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

    // Mends an underrun or a suspended device. A device that fails again straight after each
    // mend (a plug-in whose server is gone) counts as gone after a few, so that the reconnect
    // waits between tries instead of the thread spinning on it.
    bool Recover(int err)
    {
        if (err == -EPIPE)
            ++m_underruns;
        if (Stopping())
            return false;
        if (++m_recoveries > kMostRecoveries) {
            Log(std::string("failed again after each of ") + std::to_string(kMostRecoveries) +
                " mends: " + Alsa().snd_strerror(err));
            return false;
        }
        const int mended = Alsa().snd_pcm_recover(m_pcm, err, 1);
        if (mended < 0)
            Log(std::string("cannot be mended: ") + Alsa().snd_strerror(mended));
        return mended == 0;
    }

    static constexpr unsigned kMostRecoveries = 3; // in a row, with no write getting through
    static constexpr int kFirstMoveMs = 3000;
    static constexpr int kLeastStallMs = 1000;
    using Clock = std::chrono::steady_clock;

    snd_pcm_t* m_pcm = nullptr;
    snd_config_t* m_config = nullptr; // the configuration m_pcm was opened with, if our own
    bool m_pauseToRest = false;
    bool m_paused = false;
    bool m_moved = false;           // the device has taken something since it was opened
    Clock::time_point m_stillSince; // playing, the device has taken nothing since
    unsigned m_recoveries = 0;
    unsigned m_bufferFrames = 0;
    unsigned m_rate = 48000;
    const int m_interrupt; // an eventfd that Interrupt signals
    std::atomic<unsigned> m_underruns{0};
};

} // namespace

std::unique_ptr<AudioOutput> CreateAlsaOutput()
{
    return std::make_unique<AlsaOutput>();
}
