// PulseAudio (and PipeWire's PulseAudio service): an asynchronous stream on a threaded main
// loop, without the server's latency adjustment, so the buffer we ask for is the buffer we get.
//
// Implemented features:
//  [x] Rests while nothing sounds: the stream is corked and flushed; the server then has
//      nothing of ours to mix.
//  [x] Reconnects: a server that quits (a desktop restarting it) is noticed at once, resting or
//      not, and connected to again until it is back.
//  [x] Counts underruns: the stream's underflows.
//  [x] Grows its buffer after a dropout.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/audio_priority.h"
#include "audio/growing_buffer.h"
#include "audio/push_audio_output.h"
#include "libs/pulse_library.h"

namespace {

// The server and its other clients are not ours to schedule, and neither is the machine. The
// buffer starts small, 3 periods of 4 ms. Where the machine stalls the server or us for longer
// than that (a loaded or virtual machine: one here stalls for 20-30 ms about once a minute),
// the stream runs dry and the buffer grows (GrowingBuffer), up to 24 periods, and comes back
// down once the periods the server asks for come on time again. A strike waits behind none of
// it: it is written at the server's read index (see PushAudioOutput), and with early requests
// the server's own buffer stays one period, whatever the size of ours.
constexpr unsigned kPeriodFrames = 192;
constexpr unsigned kPeriods = 3;
constexpr unsigned kMostPeriods = 24;

// How long connecting may take: a server that answers does so in milliseconds, and one that has
// stopped (or hangs) would hold the connection, and whoever waits for it, for good.
constexpr std::chrono::seconds kConnectTimeout{3};

class PulseOutput final : public PushAudioOutput {
public:
    ~PulseOutput() override { Stop(); }

    unsigned Underruns() const override { return m_underruns.load(); }

protected:
    bool OpenDevice(const AudioRequest& request, std::string* reason) override
    {
        std::string why;
        if (!LoadPulse(&why)) {
            *reason = "cannot load PulseAudio's client library: " + why;
            return false;
        }
        m_info = {};
        m_info.rate = request.rate;
        m_info.periodFrames = request.periodFrames ? request.periodFrames : kPeriodFrames;
        // A buffer grown after dropouts stays grown across a reconnect: the machine is the same.
        if (request.periods)
            m_growth = GrowingBuffer(request.periods, request.periods);
        m_info.periods = m_growth.Periods();
        m_sinkLatencyUs = 0;
        m_ready = false;
        m_interrupted = false;

        pa_threaded_mainloop* loop = Pulse().pa_threaded_mainloop_new();
        if (!loop) {
            *reason = "cannot create a PulseAudio main loop";
            return false;
        }
        {
            // Published before anything waits on it, so that Interrupt can wake every wait below.
            std::lock_guard guard(m_loopGuard);
            m_loop = loop;
        }
        m_context = Pulse().pa_context_new(Pulse().pa_threaded_mainloop_get_api(m_loop), "Velmiro");
        if (!m_context) {
            *reason = "cannot create a PulseAudio context";
            return false;
        }
        Pulse().pa_context_set_state_callback(m_context, &PulseOutput::ContextState, this);
        // Like JACK, a sound server is never started on our behalf.
        if (Pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            *reason = std::string("no PulseAudio server: ") + Pulse().pa_strerror(Pulse().pa_context_errno(m_context));
            return false;
        }
        Pulse().pa_threaded_mainloop_set_name(m_loop, "velmiro-pulse");
        if (Pulse().pa_threaded_mainloop_start(m_loop) < 0) {
            *reason = "cannot start the PulseAudio main loop";
            return false;
        }
        Pulse().pa_threaded_mainloop_lock(m_loop);
        m_timedOut = false;
        timeval deadline{};
        ::gettimeofday(&deadline, nullptr);
        deadline.tv_sec += kConnectTimeout.count();
        pa_mainloop_api* api = Pulse().pa_threaded_mainloop_get_api(m_loop);
        pa_time_event* timeout = api->time_new(api, &deadline, &PulseOutput::ConnectTimedOut, this);
        // Every block the render thread writes, and every request of the server's it waits for,
        // passes through the main loop's thread: left at normal priority on a busy desktop, it
        // is what makes the stream run dry, however promptly the render thread answers. Asked
        // for under the loop's lock, as every call into a running loop: without it, the running
        // loop could run and free the request while it was still being made, and abort.
        Pulse().pa_threaded_mainloop_once_unlocked(
            m_loop, [](pa_threaded_mainloop*, void*) { AskForAudioPriority(); }, nullptr);
        bool ok = WaitContext(reason) && OpenStream(reason);
        if (ok) {
            SetRestLeavesPipeWireGraph(false);
            Await(Pulse().pa_context_get_server_info(m_context, &PulseOutput::ServerInfo, this));
        }
        if (timeout)
            api->time_free(timeout);
        m_ready = ok;
        if (ok)
            Publish(m_info);
        Pulse().pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    // The server asks for more as it plays; a wait that Interrupt or a lost connection ends.
    Room WaitForRoom(unsigned frames) override
    {
        const size_t bytes = frames * kFrameBytes;
        const auto start = GrowingBuffer::Clock::now();
        Room room = Room::Ready;
        size_t writable = 0;
        Pulse().pa_threaded_mainloop_lock(m_loop);
        for (;;) {
            if (m_interrupted) {
                m_interrupted = false;
                room = Room::Interrupted;
                break;
            }
            if (Stopping() || Pulse().pa_stream_get_state(m_stream) != PA_STREAM_READY) {
                room = Room::Gone;
                break;
            }
            writable = Pulse().pa_stream_writable_size(m_stream);
            if (writable == static_cast<size_t>(-1))
                writable = 0;
            else if (writable >= bytes)
                break;
            Pulse().pa_threaded_mainloop_wait(m_loop);
        }
        if (room != Room::Gone) {
            using Duration = GrowingBuffer::Clock::duration;
            const auto seconds = [this](double frames) {
                return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(frames / m_info.rate));
            };
            if (Resize(m_growth.Waited(GrowingBuffer::Clock::now() - start, seconds(m_info.periodFrames),
                                       seconds(static_cast<double>(writable / kFrameBytes)))))
                Log("played " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_growth.Calm()).count()) +
                    " s with every period on time: buffer now " + std::to_string(m_info.periods) + " x " +
                    std::to_string(m_info.periodFrames) + " frames");
        }
        Pulse().pa_threaded_mainloop_unlock(m_loop);
        return room;
    }

    bool Write(const float* data, unsigned frames) override
    {
        Pulse().pa_threaded_mainloop_lock(m_loop);
        const bool ok =
            Pulse().pa_stream_get_state(m_stream) == PA_STREAM_READY &&
            Pulse().pa_stream_write(m_stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
        Pulse().pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    // The server takes a write at its read index over what is queued there: the strike goes out
    // with the server's next block, as a stream with nothing queued would. Behind it the buffer
    // fills again at once.
    bool CanWriteOver() const override { return true; }
    bool WriteOver(const float* data, unsigned frames, unsigned keep) override
    {
        Pulse().pa_threaded_mainloop_lock(m_loop);
        const bool ok =
            Pulse().pa_stream_get_state(m_stream) == PA_STREAM_READY &&
            Pulse().pa_stream_write(m_stream, data, frames * kFrameBytes, nullptr,
                                    static_cast<int64_t>(keep * kFrameBytes), PA_SEEK_RELATIVE_ON_READ) == 0;
        Pulse().pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    void Interrupt() override
    {
        std::lock_guard guard(m_loopGuard);
        if (m_loop) {
            Pulse().pa_threaded_mainloop_lock(m_loop);
            m_interrupted = true;
            Pulse().pa_threaded_mainloop_signal(m_loop, 0);
            Pulse().pa_threaded_mainloop_unlock(m_loop);
        }
    }

    void Rest() override
    {
        Pulse().pa_threaded_mainloop_lock(m_loop);
        Forget(Pulse().pa_stream_cork(m_stream, 1, nullptr, nullptr));
        // What is left queued is the hold's silence; dropping it lets the next strike start at
        // the front of an empty buffer.
        Forget(Pulse().pa_stream_flush(m_stream, nullptr, nullptr));
        Pulse().pa_threaded_mainloop_unlock(m_loop);
    }

    void Resume() override
    {
        Pulse().pa_threaded_mainloop_lock(m_loop);
        Forget(Pulse().pa_stream_cork(m_stream, 0, nullptr, nullptr));
        Pulse().pa_threaded_mainloop_unlock(m_loop);
    }

    void CloseDevice() override
    {
        std::lock_guard guard(m_loopGuard);
        // With the loop stopped first, no callback runs while the connection is taken down.
        if (m_loop)
            Pulse().pa_threaded_mainloop_stop(m_loop);
        m_ready = false;
        if (m_stream) {
            Pulse().pa_stream_disconnect(m_stream);
            Pulse().pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            Pulse().pa_context_disconnect(m_context);
            Pulse().pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop) {
            Pulse().pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

private:
    static constexpr size_t kFrameBytes = 2 * sizeof(float);

    // A connection that was up and has failed means the server went away (or dropped us).
    static void ContextState(pa_context* context, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        if (out->m_ready && !PA_CONTEXT_IS_GOOD(Pulse().pa_context_get_state(context)))
            out->Lost();
        Pulse().pa_threaded_mainloop_signal(out->m_loop, 0);
    }
    static void StreamState(pa_stream* stream, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        if (out->m_ready && !PA_STREAM_IS_GOOD(Pulse().pa_stream_get_state(stream)))
            out->Lost();
        Pulse().pa_threaded_mainloop_signal(out->m_loop, 0);
    }
    // A wait on the server to end: the output stops, or the server took too long to answer.
    // Under the loop's lock.
    bool GivenUp(std::string* reason) const
    {
        if (Stopping())
            *reason = "stopped";
        else if (m_timedOut)
            *reason = "the PulseAudio server does not answer";
        else
            return false;
        return true;
    }
    static void ConnectTimedOut(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        out->m_timedOut = true;
        Pulse().pa_threaded_mainloop_signal(out->m_loop, 0);
    }
    static void StreamRequest(pa_stream*, size_t, void* self)
    {
        Pulse().pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->m_loop, 0);
    }
    // Main loop's lock held: waits for a query's answer, which its callback keeps in a member,
    // unless the output stops or connecting takes too long first.
    void Await(pa_operation* op)
    {
        if (!op)
            return;
        while (Pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING && !Stopping() && !m_timedOut)
            Pulse().pa_threaded_mainloop_wait(m_loop);
        Pulse().pa_operation_unref(op);
    }
    // On PipeWire's PulseAudio service a corked stream leaves the graph, and a strike from there
    // waits some cycles of the quantum the graph then runs at (36 ms on a quiet desktop, at
    // PipeWire's default of 1024 frames, where the stream in the graph plays it in 11).
    static void ServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        out->SetRestLeavesPipeWireGraph(info && info->server_name && std::strstr(info->server_name, "PipeWire"));
        Pulse().pa_threaded_mainloop_signal(out->m_loop, 0);
    }
    static void SinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        if (!eol && info)
            out->m_sinkLatencyUs = info->configured_latency;
        Pulse().pa_threaded_mainloop_signal(out->m_loop, 0);
    }
    // Main loop thread, its lock held. The stream ran dry while playing: a dropout. Give the
    // buffer room to ride out the next stall of that length.
    static void StreamUnderflow(pa_stream*, void* self)
    {
        auto* out = static_cast<PulseOutput*>(self);
        ++out->m_underruns;
        // Every dropout is told, also those at the largest size, which would otherwise pass
        // unseen however often they came.
        const bool grown = out->Resize(out->m_growth.Dropout());
        out->Log(std::string(kDroppedOut) + "buffer " + (grown ? "now " : "stays ") +
                 std::to_string(out->m_info.periods) + " x " + std::to_string(out->m_info.periodFrames) + " frames");
    }
    // Main loop's lock held. Asks the server to hold that many periods; false when it already does.
    bool Resize(unsigned periods)
    {
        const pa_buffer_attr* now = Pulse().pa_stream_get_buffer_attr(m_stream);
        if (periods == m_info.periods || !now || !now->minreq)
            return false;
        pa_buffer_attr attr = *now;
        attr.tlength = periods * now->minreq;
        Forget(Pulse().pa_stream_set_buffer_attr(m_stream, &attr, nullptr, nullptr));
        m_info.latencyMs +=
            1000.0 * (static_cast<double>(periods) - m_info.periods) * m_info.periodFrames / m_info.rate;
        m_info.periods = periods;
        Publish(m_info);
        SetBufferFrames(periods * m_info.periodFrames);
        return true;
    }
    static void Forget(pa_operation* op)
    {
        if (op)
            Pulse().pa_operation_unref(op);
    }

    // Main loop thread, its lock held.
    void Lost()
    {
        m_ready = false;
        DeviceLost();
    }

    bool WaitContext(std::string* reason)
    {
        for (;;) {
            pa_context_state_t state = Pulse().pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                *reason =
                    std::string("no PulseAudio server: ") + Pulse().pa_strerror(Pulse().pa_context_errno(m_context));
                return false;
            }
            if (GivenUp(reason))
                return false;
            Pulse().pa_threaded_mainloop_wait(m_loop);
        }
    }

    bool OpenStream(std::string* reason)
    {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = m_info.rate;
        spec.channels = 2;
        m_stream = Pulse().pa_stream_new(m_context, "Velmiro drums", &spec, nullptr);
        if (!m_stream) {
            *reason = std::string("cannot create a PulseAudio stream: ") +
                      Pulse().pa_strerror(Pulse().pa_context_errno(m_context));
            return false;
        }
        Pulse().pa_stream_set_state_callback(m_stream, &PulseOutput::StreamState, this);
        Pulse().pa_stream_set_write_callback(m_stream, &PulseOutput::StreamRequest, this);
        Pulse().pa_stream_set_underflow_callback(m_stream, &PulseOutput::StreamUnderflow, this);

        const uint32_t period = static_cast<uint32_t>(m_info.periodFrames * kFrameBytes);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = period * m_info.periods;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = period;
        attr.fragsize = static_cast<uint32_t>(-1);
        // Early requests: the server's own buffer (the sink's, or PipeWire's quantum) is one
        // period, whatever ours grows to. Otherwise it is our buffer less two periods, and a
        // strike written at the read index would still wait for the server to play it.
        // No PA_STREAM_ADJUST_LATENCY: that would let the server grow the buffer behind our back.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_EARLY_REQUESTS);
        if (Pulse().pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            *reason = std::string("cannot connect a PulseAudio stream: ") +
                      Pulse().pa_strerror(Pulse().pa_context_errno(m_context));
            return false;
        }
        for (;;) {
            pa_stream_state_t state = Pulse().pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state)) {
                *reason = std::string("PulseAudio refused the stream: ") +
                          Pulse().pa_strerror(Pulse().pa_context_errno(m_context));
                return false;
            }
            if (GivenUp(reason))
                return false;
            Pulse().pa_threaded_mainloop_wait(m_loop);
        }
        if (const pa_buffer_attr* got = Pulse().pa_stream_get_buffer_attr(m_stream)) {
            if (got->minreq)
                m_info.periodFrames = static_cast<unsigned>(got->minreq / kFrameBytes);
            m_info.periods = (got->tlength + got->minreq - 1) / got->minreq;
            m_info.latencyMs = 1000.0 * got->tlength / kFrameBytes / m_info.rate;
        }
        if (const char* sink = Pulse().pa_stream_get_device_name(m_stream))
            m_info.device = sink;
        // Behind our buffer the sink holds its own: the output latency is both together.
        Await(Pulse().pa_context_get_sink_info_by_index(m_context, Pulse().pa_stream_get_device_index(m_stream),
                                                        &PulseOutput::SinkInfo, this));
        m_info.latencyMs += m_sinkLatencyUs / 1000.0;
        if (const pa_sample_spec* got = Pulse().pa_stream_get_sample_spec(m_stream))
            m_info.rate = got->rate;
        return true;
    }

    std::mutex m_loopGuard; // Interrupt against a reconnect replacing m_loop
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // What the connection got; the render thread's while it opens, then the main loop's, under
    // its lock.
    AudioOutputInfo m_info;
    pa_usec_t m_sinkLatencyUs = 0;
    std::atomic<unsigned> m_underruns{0};
    GrowingBuffer m_growth{kPeriods, kMostPeriods}; // for the next connection too; main loop's lock
    bool m_ready = false;                           // the connection is up; guarded by the main loop's lock
    bool m_timedOut = false;                        // connecting took too long; likewise
    bool m_interrupted = false;                     // guarded by the main loop's lock
};

} // namespace

std::unique_ptr<AudioOutput> CreatePulseOutput()
{
    return std::make_unique<PulseOutput>();
}

// Where a client looks for the server: the address it is given, else the socket of the user's
// server, else the system-wide one's.
const char* PulseServerAbsent()
{
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server)
        return nullptr;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& socket : {std::string(runtime ? runtime : "") + "/pulse/native",
                                      std::string("/run/pulse/native"), std::string("/var/run/pulse/native")})
        if (::access(socket.c_str(), F_OK) == 0)
            return nullptr;
    return "no PulseAudio server running";
}
