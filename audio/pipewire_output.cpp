// PipeWire through its own protocol: a stream that asks the graph for a small quantum
// (node.latency) and renders on PipeWire's real-time thread exactly what each cycle asks for.
// PipeWire's PulseAudio service holds every client of its protocol to 256 frames or more, and a
// JACK client follows the graph's quantum; only a client of PipeWire's own can ask for less.
//
// Implemented features:
//  [x] Rests while nothing sounds, in three steps. For kReadySeconds after its sound it still
//      asks the small quantum, writing silence: a strike in a player's pause sounds as soon as
//      one while a drum sounds. Then it stays in the graph but asks kRestFrames, no less than any
//      client of pipewire-pulse is held to (what others ask below that decides); it costs a
//      memset a cycle, and a note-on sounds in the next cycle of whatever quantum the graph runs
//      at, while the ask for the small one goes to the server. After kSleepSeconds at rest it
//      leaves the graph (inactive), so that the sink may suspend; a note-on then makes it active
//      again, and the strike sounds in its first cycle, which the server schedules some cycles
//      later (40 ms here). It starts resting at kRestFrames, in the graph.
//  [x] Reconnects: a server that quits (the core's error, the stream unconnected) is noticed at
//      once and connected to again until it is back.
//  [x] Counts underruns: the graph's cycles that passed without the stream (its position moved
//      on by more than a cycle between two of the stream's).
//  [x] Grows its buffer after a dropout: it asks for a node.latency four times as large, up to
//      16 times the least, and comes down step by step after calm, as GrowingBuffer rules. A gap
//      longer than the largest quantum it would ask (the process stopped, the machine suspended)
//      is counted, but grows nothing: no quantum it may ask would have ridden it out, and each
//      larger one makes every strike wait longer.
//  [x] Stops at once: nothing here waits on the server; connecting gives up after kConnectTimeout.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

#include "audio/audio_output.h"
#include "audio/growing_buffer.h"
#include "audio/pipewire_format.h"
#include "audio/push_audio_output.h"
#include "audio/reconnector.h"
#include "libs/pipewire_library.h"

namespace {

// The least quantum asked for: 64 frames, 1.3 ms at 48 kHz. 32 plays without dropouts on a null
// sink too, about a millisecond sooner, but the graph runs every node at the smallest quantum
// asked, so the sink and every other program would wake twice as often while a drum sounds, and
// sound cards (USB ones first) often cannot keep 32-frame periods; 16 gained nothing (the graph
// did not follow). It grows after dropouts up to 16 times as much.
constexpr unsigned kLatencyFrames = 64;
constexpr unsigned kMostPeriods = 16;
constexpr unsigned kRate = 48000;
// What a resting stream asks: 256 frames (5.3 ms), the least PipeWire's PulseAudio service grants
// any client of its protocol, so that the graph runs no faster for a resting velmiro than for a
// browser's tab that plays. A strike from rest waits for the cycle the graph is in and plays in
// the next (the sink takes what a cycle made at the start of the one after): measured through
// the graph's own clock on a private PipeWire, 11 ms from rest at 256 frames, 40 ms at
// PipeWire's default quantum of 1024, which is what asking nothing comes to on a quiet desktop.
constexpr unsigned kRestFrames = 256;
// How long after its sound the stream still asks the small quantum. A strike from the 256-frame
// rest waits for the cycle the graph is in and sounds at the end of the next one, 11 ms from the
// event on a private PipeWire, against 4-5 ms at 64 frames; a pause between a player's strikes is
// mostly shorter than this. Those seconds cost what playing does: the graph's cycles at 64 frames.
constexpr unsigned kReadySeconds = 5;
// How long the stream rests in the graph before it leaves it, so that the sink may suspend: as long
// as the other outputs hold their streams in PipeWire's graph.
constexpr unsigned kSleepSeconds = static_cast<unsigned>(PushAudioOutput::kPipeWireHoldSeconds);
constexpr unsigned kFrameBytes = 2 * sizeof(float);
// How long connecting may take: a server that answers does so in milliseconds.
constexpr int kConnectTimeoutSeconds = 3;

// A node.latency of so many frames at our rate, as PipeWire takes it: "64/48000".
std::string LatencyText(unsigned frames)
{
    return std::to_string(frames) + "/" + std::to_string(kRate);
}

// What a stream that plays at `playing` frames asks at rest.
unsigned RestingFrames(unsigned playing)
{
    return std::max(kRestFrames, playing);
}

// What --verbose calls the output that plays at `playing` frames.
std::string DeviceText(unsigned playing)
{
    return "PipeWire, asking node.latency " + LatencyText(playing) + " (" + LatencyText(RestingFrames(playing)) +
           " at rest, from " + std::to_string(kReadySeconds) + " s after a sound)";
}

class PipeWireOutput final : public AudioOutput {
public:
    ~PipeWireOutput() override { Stop(); }

    bool Open(const AudioRequest& request, std::string* reason) override
    {
        std::string why;
        if (!LoadPipeWire(&why)) {
            *reason = "cannot load PipeWire's client library: " + why;
            return false;
        }
        m_request = request;
        m_reconnector = Reconnector(request.log);
        m_latencyFrames = request.periodFrames ? request.periodFrames : kLatencyFrames;
        if (request.periods)
            m_growth = GrowingBuffer(request.periods, request.periods);
        m_latencyPeriods = m_growth.Periods();
        if (request.sleepAfterMs)
            m_sleepFrames = static_cast<unsigned>(std::uint64_t(request.sleepAfterMs) * kRate / 1000);
        if (request.readyForMs)
            m_readyFrames = static_cast<unsigned>(std::uint64_t(request.readyForMs) * kRate / 1000);
        return Connect(reason);
    }

    bool Start(AudioSource& source, std::string* reason) override
    {
        if (m_watch.joinable()) {
            *reason = "already started";
            return false;
        }
        m_source = &source;
        m_stop = false;
        m_watch = std::thread([this] { Watch(); });
        return true;
    }

    void Wake() override
    {
        if (m_want.exchange(Want::Play) != Want::Play)
            SignalLoop();
    }

    void Stop() override
    {
        StopWatcher(m_mutex, m_stop, m_changed, m_watch);
        Disconnect();
        m_source = nullptr;
    }

    unsigned Underruns() const override { return m_underruns.load(); }
    bool Resting() const override { return m_want.load() != Want::Play; }

private:
    // What the stream is to do: leave the graph, rest in it, or play at the small quantum.
    enum class Want { Sleep, Rest, Play };

    // ---- the connection: on the caller's thread, or the watcher's -----------------------------

    bool Connect(std::string* reason)
    {
        const PipeWireLibrary& pw = PipeWire();
        m_loop = pw.pw_thread_loop_new("velmiro-pipewire", nullptr);
        if (!m_loop) {
            *reason = "cannot create a PipeWire loop";
            return false;
        }
        m_context = pw.pw_context_new(pw.pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw.pw_thread_loop_start(m_loop) < 0) {
            *reason = "cannot create a PipeWire context";
            Disconnect();
            return false;
        }
        pw.pw_thread_loop_lock(m_loop);
        const bool connected = ConnectLocked(reason);
        pw.pw_thread_loop_unlock(m_loop);
        if (!connected)
            Disconnect();
        return connected;
    }

    // The loop's lock held.
    bool ConnectLocked(std::string* reason)
    {
        const PipeWireLibrary& pw = PipeWire();
        m_core = pw.pw_context_connect(m_context, nullptr, 0);
        if (!m_core) {
            // No socket answers (EHOSTDOWN, ENOENT, ECONNREFUSED): said as the other servers say it.
            const int error = errno;
            *reason = error == EHOSTDOWN || error == ENOENT || error == ECONNREFUSED
                          ? std::string("no PipeWire server running")
                          : std::string("cannot reach the PipeWire server: ") + std::strerror(error);
            return false;
        }
        m_coreListener = {};
        pw_core_add_listener(m_core, &m_coreListener, &kCoreEvents, this);
        m_event = pw_loop_add_event(pw.pw_thread_loop_get_loop(m_loop), &PipeWireOutput::OnEvent, this);

        m_appliedPeriods = m_latencyPeriods.load();
        const unsigned playing = m_latencyFrames * m_appliedPeriods;
        m_askedFrames = RestingFrames(playing);
        pw_properties* props = pw.pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Game", PW_KEY_APP_NAME,
            "Velmiro", PW_KEY_NODE_NAME, "velmiro", PW_KEY_NODE_DESCRIPTION, "Velmiro drums", PW_KEY_NODE_LATENCY,
            LatencyText(m_askedFrames).c_str(), nullptr);
        m_stream = pw.pw_stream_new(m_core, "Velmiro drums", props);
        if (!m_stream) {
            *reason = "cannot create a PipeWire stream";
            return false;
        }
        m_streamListener = {};
        pw.pw_stream_add_listener(m_stream, &m_streamListener, &kStreamEvents, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {StereoFloatFormat(builder, kRate)};
        // Resting from the start, in the graph: the first strike plays as one from rest does.
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS);
        m_connected = false;
        m_failed = false;
        m_active = true;
        m_want = Want::Rest;
        m_ready = false;
        m_position = nullptr;
        m_lastPosition = 0;
        m_lastDuration = 0;
        m_restFrames = 0;
        if (pw.pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            *reason = "PipeWire refused the stream";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
        for (;;) {
            const char* error = nullptr;
            const pw_stream_state state = pw.pw_stream_get_state(m_stream, &error);
            if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
                break;
            if (state == PW_STREAM_STATE_ERROR || m_failed) {
                *reason = std::string("PipeWire refused the stream") + (error ? std::string(": ") + error : "");
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                *reason = "the PipeWire server does not answer";
                return false;
            }
            pw.pw_thread_loop_timed_wait(m_loop, 1);
        }
        m_connected = true;
        AudioOutputInfo info;
        info.device = DeviceText(playing);
        info.rate = kRate;
        info.periodFrames = playing;
        info.periods = 1;
        info.latencyMs = 1000.0 * info.periodFrames / kRate;
        Publish(info);
        return true;
    }

    void Disconnect()
    {
        if (!m_loop)
            return;
        const PipeWireLibrary& pw = PipeWire();
        m_connected = false;
        // With the loop stopped first, no event of the connection runs while it is taken down.
        pw.pw_thread_loop_stop(m_loop);
        if (m_stream) {
            spa_hook_remove(&m_streamListener);
            pw.pw_stream_destroy(m_stream);
            m_stream = nullptr;
        }
        if (m_event) {
            pw_loop_destroy_source(pw.pw_thread_loop_get_loop(m_loop), m_event);
            m_event = nullptr;
        }
        if (m_core) {
            spa_hook_remove(&m_coreListener);
            pw.pw_core_disconnect(m_core);
            m_core = nullptr;
        }
        if (m_context) {
            pw.pw_context_destroy(m_context);
            m_context = nullptr;
        }
        pw.pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
        m_position = nullptr;
    }

    // Any thread: the loop thread looks at what was asked of it (OnEvent).
    void SignalLoop()
    {
        if (m_event)
            pw_loop_signal_event(PipeWire().pw_thread_loop_get_loop(m_loop), m_event);
    }

    // The server went away (or threw us out). The loop's thread.
    void Lost()
    {
        if (!m_connected.exchange(false))
            return;
        {
            std::lock_guard lock(m_mutex);
            m_lost = true;
        }
        m_changed.notify_all();
        PipeWire().pw_thread_loop_signal(m_loop, false);
    }

    // ---- the watcher: its own thread, from Start to Stop ---------------------------------------

    // Waits for the server to go away, then connects again until it is back, as the JACK output
    // does: strikes meanwhile are dropped, never played late.
    void Watch()
    {
        pthread_setname_np(pthread_self(), "velmiro-pw-watch");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_lost; });
            if (m_stop)
                return;
            m_lost = false;
            m_reconnector.WentAway();
            if (AudioSource* source = m_source.load())
                source->DeviceAway();
            lock.unlock();
            Disconnect();
            lock.lock();
            m_reconnector.TryUntilBack(
                lock, m_changed, [this] { return m_stop; },
                [this] {
                    std::string reason;
                    return Connect(&reason);
                });
            if (m_stop)
                return;
            m_lost = false;
            if (AudioSource* source = m_source.load())
                source->DeviceBack();
            m_reconnector.Back();
        }
    }

    // ---- the loop's thread -------------------------------------------------------------------

    // What the real-time thread and Wake asked for: the node.latency to ask, the stream in the
    // graph or not, a word for --verbose.
    static void OnEvent(void* self, std::uint64_t)
    {
        auto* out = static_cast<PipeWireOutput*>(self);
        const PipeWireLibrary& pw = PipeWire();
        if (!out->m_stream)
            return;
        const Want want = out->m_want.load();
        const unsigned periods = out->m_latencyPeriods.load();
        const unsigned playing = out->m_latencyFrames * periods;
        // Asked before the stream joins the graph, so that it joins at the quantum it plays at; a
        // stream that leaves keeps what it asked, which counts for nothing while it is out.
        const unsigned ask = want == Want::Play   ? playing
                             : want == Want::Rest ? (out->m_ready.load() ? playing : RestingFrames(playing))
                                                  : out->m_askedFrames;
        if (ask != out->m_askedFrames) {
            out->m_askedFrames = ask;
            const std::string latency = LatencyText(ask);
            const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str());
            const spa_dict dict = SPA_DICT_INIT(&item, 1);
            pw.pw_stream_update_properties(out->m_stream, &dict);
        }
        const bool active = want != Want::Sleep;
        if (active != out->m_active) {
            out->m_resumed = active;
            pw.pw_stream_set_active(out->m_stream, active);
            out->m_active = active;
        }
        const std::string latency = LatencyText(playing);
        if (periods != out->m_appliedPeriods) {
            const bool grown = periods > out->m_appliedPeriods;
            out->m_appliedPeriods = periods;
            AudioOutputInfo info = out->Info();
            info.device = DeviceText(playing);
            info.periodFrames = playing;
            info.latencyMs = 1000.0 * info.periodFrames / kRate;
            out->Publish(info);
            out->Log(grown ? std::string(kDroppedOut) + "node latency now " + latency
                           : std::string("played with every cycle on time: node latency now ") + latency);
        } else if (out->m_droppedStays.exchange(false)) {
            out->Log(std::string(kDroppedOut) + "node latency stays " + latency);
        }
        const unsigned quantum = out->m_quantum.load();
        if (quantum && quantum != out->m_loggedQuantum) {
            out->m_loggedQuantum = quantum;
            char line[96];
            std::snprintf(line, sizeof line, "the graph runs at %u frames (%.2f ms)", quantum,
                          1000.0 * quantum / kRate);
            out->Log(line);
        }
    }

    static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            out->m_failed = true;
            out->Lost();
        }
        PipeWire().pw_thread_loop_signal(out->m_loop, false);
    }

    static void OnCoreError(void* self, std::uint32_t id, int, int res, const char*)
    {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (id == PW_ID_CORE && res == -EPIPE) {
            out->m_failed = true;
            out->Lost();
        }
        PipeWire().pw_thread_loop_signal(out->m_loop, false);
    }

    static void OnIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t)
    {
        if (id == SPA_IO_Position)
            static_cast<PipeWireOutput*>(self)->m_position = static_cast<spa_io_position*>(area);
    }

    // ---- the real-time thread ------------------------------------------------------------------

    static void OnProcess(void* self) { static_cast<PipeWireOutput*>(self)->Process(); }

    void Process()
    {
        const PipeWireLibrary& pw = PipeWire();
        pw_buffer* b = pw.pw_stream_dequeue_buffer(m_stream);
        if (!b)
            return;
        spa_data& d = b->buffer->datas[0];
        auto* samples = static_cast<float*>(d.data);
        const unsigned most = d.maxsize / kFrameBytes;
        const unsigned frames = b->requested ? std::min<unsigned>(static_cast<unsigned>(b->requested), most) : most;
        AudioSource* source = m_source.load();
        Want want = m_want.load();
        if (samples && frames > 0) {
            const bool strike = source && source->StrikePending();
            // With no voice there is nothing to render: the silence of the hold costs nothing.
            if (!source || (!strike && source->Silent())) {
                std::memset(samples, 0, frames * kFrameBytes);
                m_silentFrames += frames;
            } else {
                source->Render(samples, samples + 1, frames, 2);
                m_silentFrames = source->Silent() ? m_silentFrames + frames : 0;
                // A voice sounds: at the small quantum, though the rest was asked a moment ago.
                if (want != Want::Play && m_want.compare_exchange_strong(want, Want::Play)) {
                    want = Want::Play;
                    SignalLoop();
                }
            }
            if (want == Want::Play && !strike &&
                m_silentFrames >= static_cast<unsigned>(PushAudioOutput::kHoldSeconds * kRate)) {
                m_silentFrames = 0;
                m_restFrames = 0;
                m_ready = true;
                if (m_want.compare_exchange_strong(want, Want::Rest))
                    SignalLoop();
                want = m_want.load();
            } else if (want == Want::Rest && (m_restFrames += frames) >= m_sleepFrames) {
                if (m_want.compare_exchange_strong(want, Want::Sleep))
                    SignalLoop();
                want = m_want.load();
            } else if (want == Want::Rest && m_restFrames >= m_readyFrames && m_ready.exchange(false)) {
                SignalLoop(); // ready long enough: the rest's own quantum
            }
        }
        d.chunk->offset = 0;
        d.chunk->stride = kFrameBytes;
        d.chunk->size = samples ? frames * kFrameBytes : 0;
        pw.pw_stream_queue_buffer(m_stream, b);
        Clock(frames, want == Want::Play);
    }

    // The graph's cycle, seen from the position it shares: its quantum, for --verbose, and the
    // cycles that went by without the stream while it played, which are dropouts.
    void Clock(unsigned frames, bool playing)
    {
        const spa_io_position* position = m_position.load();
        if (!position)
            return;
        const auto duration = static_cast<std::uint64_t>(position->clock.duration);
        const std::uint64_t at = position->clock.position;
        // The graph moves on by the cycle before this one: more is cycles it ran without us.
        const bool resumed = m_resumed.exchange(false);
        const std::uint64_t missed =
            !resumed && m_lastPosition && m_lastDuration && at > m_lastPosition + m_lastDuration
                ? at - m_lastPosition - m_lastDuration
                : 0;
        m_lastPosition = at;
        m_lastDuration = duration;
        // Resting, a missed cycle is silence missed, and no evidence either way; the first cycles
        // after a wake still run at the quantum the graph rested at.
        if (!playing || resumed) {
            m_playingCycles = 0;
            return;
        }
        if (++m_playingCycles >= 3 && duration && duration != m_quantum.load()) {
            m_quantum = static_cast<unsigned>(duration);
            SignalLoop();
        }
        if (m_request.periods)
            return; // a fixed size: nothing to grow
        using Duration = GrowingBuffer::Clock::duration;
        const auto cycle = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(static_cast<double>(duration ? duration : frames) / kRate));
        unsigned periods = m_latencyPeriods.load();
        if (missed > m_lastDuration / 2) {
            ++m_underruns;
            const unsigned grown =
                missed <= std::uint64_t(kMostPeriods) * m_latencyFrames ? m_growth.Dropout() : periods;
            if (grown == periods) {
                m_droppedStays = true;
                SignalLoop();
            }
            periods = grown;
        } else {
            periods = m_growth.Waited(cycle, cycle, cycle);
        }
        if (periods != m_latencyPeriods.load()) {
            m_latencyPeriods = periods;
            SignalLoop();
        }
    }

    void Log(const std::string& line) const
    {
        if (m_request.log)
            m_request.log(line);
    }

    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &PipeWireOutput::OnCoreError;
        return events;
    }();
    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWireOutput::OnStateChanged;
        events.io_changed = &PipeWireOutput::OnIoChanged;
        events.process = &PipeWireOutput::OnProcess;
        return events;
    }();

    AudioRequest m_request;
    unsigned m_latencyFrames = kLatencyFrames;

    // The connection; made and taken down with the loop stopped or its lock held.
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_source* m_event = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    std::atomic<bool> m_connected{false}; // up: a loss from now on is the server going away
    std::atomic<bool> m_failed{false};    // the server refused or dropped us
    bool m_active = false;                // the loop's: what the stream was last told
    unsigned m_appliedPeriods = 1;
    unsigned m_askedFrames = 0; // the node.latency asked, in frames
    unsigned m_loggedQuantum = 0;

    // Shared with the real-time thread.
    std::atomic<AudioSource*> m_source{nullptr};
    std::atomic<spa_io_position*> m_position{nullptr};
    std::atomic<Want> m_want{Want::Sleep};
    std::atomic<bool> m_resumed{false}; // joined the graph again: the position jumped
    std::atomic<bool> m_ready{false};   // resting, but still at the small quantum
    std::atomic<unsigned> m_latencyPeriods{1};
    std::atomic<unsigned> m_quantum{0};
    std::atomic<unsigned> m_underruns{0};
    std::atomic<bool> m_droppedStays{false}; // a dropout that grew nothing, to be said

    // The real-time thread's own.
    unsigned m_silentFrames = 0;
    unsigned m_restFrames = 0;
    unsigned m_sleepFrames = kSleepSeconds * kRate;
    unsigned m_readyFrames = kReadySeconds * kRate;
    unsigned m_playingCycles = 0;
    std::uint64_t m_lastPosition = 0;
    std::uint64_t m_lastDuration = 0;
    GrowingBuffer m_growth{1, kMostPeriods}; // the next connection's too

    // The watcher's.
    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false; // under m_mutex
    bool m_lost = false; // likewise
    Reconnector m_reconnector{nullptr};
};

} // namespace

std::unique_ptr<AudioOutput> CreatePipeWireOutput()
{
    return std::make_unique<PipeWireOutput>();
}

const char* PipeWireServerAbsent()
{
    return PipeWireServerMayRun() ? nullptr : "no PipeWire server running";
}
