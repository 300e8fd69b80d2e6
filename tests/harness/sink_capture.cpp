/*
 * Records what a sink plays, through one of three backends picked from the sink's options, and
 * lets callers wait for sound or silence in it. Each backend passes 16-bit frames with a time to
 * Take, which measures them, writes them to the files and appends a Block. The PulseAudio backend
 * calls Take from its read callback; the JACK and PipeWire ones push from a real-time callback
 * into a PeriodRing, whose thread calls Take. The mutex guards the blocks, the frame count and the
 * last loud time, and m_arrived wakes the waiting methods after each block. Files and options are
 * used without the lock, so they change only while no backend runs.
 */
#include "sink_capture.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "audio/pipewire_format.h"
#include "jack_stereo_client.h"
#include "pulse_client.h"

// What SinkCapture needs of a backend. Stop is also called after a Start that failed, so it has to
// cope with a backend that is only partly set up.
class SinkCapture::Backend {
public:
    virtual ~Backend() = default;
    virtual bool Start(SinkCapture& sink, const Options& options, std::string* why) = 0;
    virtual void Stop() = 0;
};

namespace {

using Clock = SinkCapture::Clock;
using namespace std::chrono_literals;

// ---- the PulseAudio protocol: a record stream on the sink's monitor --------------------------

class PulseBackend : public SinkCapture::Backend {
public:
    bool Start(SinkCapture& sink, const SinkCapture::Options& options, std::string* why) override
    {
        // Set before the stream exists, because the read callback uses it and may run before Open
        // returns.
        m_sink = &sink;
        // The front pair the programs play to and the rear pair of the control tone.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, SinkCapture::kRate, kChannels};
        const bool ok = m_client.Open(
            options.sink.pulseServer, "velmiro test capture", spec, "front-left,front-right,rear-left,rear-right",
            [&](pa_stream* stream) {
                pa_stream_set_read_callback(stream, &PulseBackend::Read, this);
                pa_buffer_attr attr{};
                // The largest value leaves the maximum length to the server, while fragsize asks
                // for deliveries of about blockMs: 10 ms is kRate / 100 frames of 8 bytes each.
                attr.maxlength = std::uint32_t(-1);
                attr.fragsize = std::uint32_t(options.blockMs * SinkCapture::kRate / 1000 * kFrameBytes);
                return pa_stream_connect_record(stream, options.sink.monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
            },
            why);
        if (!ok)
            *why = "cannot record " + options.sink.monitor + ": " + *why;
        return ok;
    }

    void Stop() override { m_client.Close(); }

private:
    static constexpr int kChannels = 4;
    static constexpr unsigned kFrameBytes = kChannels * sizeof(std::int16_t);

    // Runs on the loop's thread and empties the stream on each call. The time noted is when the
    // data was read here, not when the sink played it.
    static void Read(pa_stream* s, std::size_t, void* self)
    {
        auto* b = static_cast<PulseBackend*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // A hole (no data) is skipped, as parec does: the capture holds only what was played.
            if (data)
                b->m_sink->Take(static_cast<const std::int16_t*>(data), std::int32_t(bytes / kFrameBytes), kChannels,
                                Clock::now());
            // Needed for a hole too: without the drop, the next peek would return the same
            // fragment again.
            pa_stream_drop(s);
        }
    }

    SinkCapture* m_sink = nullptr;
    PulseClient m_client;
};

// ---- periods handed from a real-time thread to the capture ------------------------------------

// What a real-time callback writes (a period of stereo float, the moment it stands for) and a
// thread of its own hands to the capture: the callback never waits, and never takes a lock.
class PeriodRing {
public:
    // Room for one second of 16-bit stereo, with 65536 bytes more for the headers that precede
    // each period.
    PeriodRing() : m_ring(jack_ringbuffer_create(std::size_t(SinkCapture::kRate) * 2 * sizeof(std::int16_t) + (1 << 16))) {}
    ~PeriodRing() { jack_ringbuffer_free(m_ring); }
    PeriodRing(const PeriodRing&) = delete;
    PeriodRing& operator=(const PeriodRing&) = delete;

    // The real-time thread: `frames` frames, left[i * step] and right[i * step]. A period with no
    // room (a second behind) is dropped.
    void Push(Clock::time_point at, const float* left, const float* right, std::uint32_t frames, std::size_t step)
    {
        const Header header{at.time_since_epoch().count(), std::int32_t(frames)};
        // The space for header and samples is checked as a whole before anything is written, so
        // the reader never finds a header whose samples were dropped. For 256 frames the samples
        // take 1024 bytes.
        const std::size_t bytes = sizeof header + std::size_t(frames) * 2 * sizeof(std::int16_t);
        if (jack_ringbuffer_write_space(m_ring) < bytes)
            return;
        jack_ringbuffer_write(m_ring, reinterpret_cast<const char*>(&header), sizeof header);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::int16_t pair[2] = {ToS16(left[i * step]), ToS16(right[i * step])};
            jack_ringbuffer_write(m_ring, reinterpret_cast<const char*>(pair), sizeof pair);
        }
    }

    // Hands each period to the sink as it comes, calling `each` about once a millisecond too,
    // until Stop.
    void Start(SinkCapture& sink, std::function<void()> each)
    {
        // Cleared here so that the ring can be started again after a Stop. The thread keeps a
        // reference to the sink, which must therefore live until Stop has joined it.
        m_stop = false;
        m_drain = std::thread([this, &sink, each = std::move(each)] {
            std::vector<std::int16_t> samples;
            while (!m_stop) {
                Header header;
                while (jack_ringbuffer_read_space(m_ring) >= sizeof header) {
                    // Peeked, not read: the writer adds a period piece by piece, so the samples
                    // may not all be there yet. The header then stays in the ring and is looked at
                    // again on the next round.
                    jack_ringbuffer_peek(m_ring, reinterpret_cast<char*>(&header), sizeof header);
                    const std::size_t bytes = std::size_t(header.frames) * 2 * sizeof(std::int16_t);
                    if (jack_ringbuffer_read_space(m_ring) < sizeof header + bytes)
                        break;
                    jack_ringbuffer_read_advance(m_ring, sizeof header);
                    samples.resize(std::size_t(header.frames) * 2);
                    jack_ringbuffer_read(m_ring, reinterpret_cast<char*>(samples.data()), bytes);
                    // The time crosses the ring as a bare tick count and becomes a time point
                    // again here, so the delay of this thread does not enter into it.
                    sink.Take(samples.data(), header.frames, 2, Clock::time_point(Clock::duration(header.atNs)));
                }
                if (each)
                    each();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void Stop()
    {
        // Does no harm when the thread was never started or is already joined, which the backends'
        // repeated Stop calls rely on.
        m_stop = true;
        if (m_drain.joinable())
            m_drain.join();
    }

private:
    struct Header {
        std::int64_t atNs;
        std::int32_t frames;
    };
    // Clamped first, since a float sample beyond full scale would not fit 16 bits. 1.0 gives
    // 32767, -1.0 gives -32767 and 0.5 gives 16384.
    static std::int16_t ToS16(float v) { return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

    jack_ringbuffer_t* m_ring;
    std::thread m_drain;
    std::atomic<bool> m_stop{false};
};

// ---- JACK: a client whose two inputs take every other client's outputs ------------------------

class JackBackend : public SinkCapture::Backend {
public:
    // Stops here, while the members are still alive: the ring's thread uses the client and the
    // process callback uses the ring.
    ~JackBackend() override { Stop(); }

    bool Start(SinkCapture& sink, const SinkCapture::Options& options, std::string* why) override
    {
        if (!OpenJackStereoClient("velmiro-capture", options.sink.jackServer.c_str(), JackPortIsInput,
                                  {"left", "right"}, &m_jack)) {
            *why = "no JACK server " + options.sink.jackServer + " that takes a client";
            return false;
        }
        // Both callbacks have to be set before the client is activated. A failure from here on
        // leaves the client open, and Stop closes it.
        jack_set_process_callback(m_jack.client, &JackBackend::Process, this);
        jack_on_shutdown(
            m_jack.client, [](void* self) { static_cast<JackBackend*>(self)->m_gone = true; }, this);
        if (jack_activate(m_jack.client) != 0) {
            *why = "cannot activate a JACK client";
            return false;
        }
        // Every output port that appears is connected: a client's first output to the left
        // input, its second to the right.
        m_ring.Start(sink, [this, nextConnect = Clock::now()]() mutable {
            // The ring's thread calls this about every millisecond; the ports are looked through
            // only every 50 ms, and no longer once the server has gone.
            if (!m_gone && Clock::now() >= nextConnect) {
                ConnectOutputs();
                nextConnect = Clock::now() + 50ms;
            }
        });
        return true;
    }

    void Stop() override
    {
        // First, because the ring's thread calls ConnectOutputs on the client that is closed
        // below. The process callback may go on pushing until then, which the ring, a member,
        // allows.
        m_ring.Stop();
        if (jack_client_t* client = std::exchange(m_jack.client, nullptr)) {
            // With the server gone there is nothing to deactivate, but the client must still be
            // closed to free it.
            if (!m_gone)
                jack_deactivate(client);
            jack_client_close(client);
        }
    }

private:
    // Runs on JACK's real-time thread, so it does no more than push. Each port has its own buffer,
    // hence a step of 1, and the period gets the time of this call.
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* b = static_cast<JackBackend*>(self);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(b->m_jack.ports[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(b->m_jack.ports[1], frames));
        b->m_ring.Push(Clock::now(), left, right, frames, 1);
        return 0;
    }

    void ConnectOutputs()
    {
        const char** ports = jack_get_ports(m_jack.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports)
            return;
        // The colon is kept in the client names compared here: "player:out_1" becomes "player:",
        // so a client whose name only begins like ours is not mistaken for it.
        const std::string own = std::string(jack_get_client_name(m_jack.client)) + ":";
        std::map<std::string, int> perClient;
        for (const char** p = ports; *p; ++p) {
            const std::string name = *p;
            const std::string client = name.substr(0, name.find(':') + 1);
            // The ports of "system" are the hardware's own inputs, not something a program plays.
            if (client == own || client == "system:")
                continue;
            // Counts a client's outputs in the order listed: the first two get inputs 0 and 1, and
            // further ones are left unconnected. Several clients may share an input, where JACK
            // mixes them.
            const int index = perClient[client]++;
            if (index < 2)
                jack_connect(m_jack.client, *p, jack_port_name(m_jack.ports[index])); // EEXIST once connected
        }
        jack_free(ports);
    }

    JackStereoClient m_jack; // the ports take in
    PeriodRing m_ring;
    std::atomic<bool> m_gone{false};
};

// ---- PipeWire's own protocol: a stream on the sink's monitor, timed by the graph's clock -------

// Each cycle's frames are noted with the moment the cycle began, which is when a null sink plays
// the first of them: exact, whatever quantum the graph runs at, where a client of pipewire-pulse
// sees the frames only once its server has passed them on. The stream asks no quantum of its
// own, so that the graph runs at what the programs measured ask.
class PipeWireBackend : public SinkCapture::Backend {
public:
    ~PipeWireBackend() override { Stop(); }

    bool Start(SinkCapture& sink, const SinkCapture::Options& options, std::string* why) override
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("velmiro-capture", nullptr);
        // The capture-sink property makes the stream record what the target sink plays rather than
        // look for a source.
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, "velmiro-capture",
            PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT, options.sink.pipewireSink.c_str(), nullptr);
        // Static because the stream keeps a pointer to the table for as long as it lives.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            // The area may be taken away again with a null pointer; Process then skips the
            // samples. It is atomic because Process reads it on another thread.
            e.io_changed = [](void* self, std::uint32_t id, void* area, std::uint32_t) {
                if (id == SPA_IO_Position)
                    static_cast<PipeWireBackend*>(self)->m_position = static_cast<spa_io_position*>(area);
            };
            e.process = [](void* self) { static_cast<PipeWireBackend*>(self)->Process(); };
            return e;
        }();
        m_stream = m_loop ? pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "velmiro capture", props, &events, this)
                          : nullptr;
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {StereoFloatFormat(builder, SinkCapture::kRate)};
        // The stream is connected before the loop's thread starts, so no loop lock is needed. With
        // RT_PROCESS the process callback runs on the real-time data thread, which is why it goes
        // through the ring.
        if (!m_stream ||
            pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                           PW_STREAM_FLAG_RT_PROCESS),
                              params, 1) < 0 ||
            pw_thread_loop_start(m_loop) < 0) {
            *why = "cannot record " + options.sink.pipewireSink + " over PipeWire's protocol";
            return false;
        }
        // Needs no periodic call, unlike JACK: AUTOCONNECT has the stream linked to its target.
        m_ring.Start(sink, nullptr);
        return true;
    }

    void Stop() override
    {
        // With the loop's thread stopped, the stream can be destroyed without the lock; the stream
        // in turn has to go before the loop it was made on.
        if (m_loop)
            pw_thread_loop_stop(m_loop);
        m_ring.Stop();
        if (m_stream)
            pw_stream_destroy(std::exchange(m_stream, nullptr));
        if (m_loop)
            pw_thread_loop_destroy(std::exchange(m_loop, nullptr));
    }

private:
    void Process()
    {
        pw_buffer* b = pw_stream_dequeue_buffer(m_stream);
        if (!b)
            return;
        const spa_data& d = b->buffer->datas[0];
        const spa_io_position* position = m_position.load();
        if (d.data && d.chunk && position) {
            // The chunk's offset is in bytes, so it is added before the cast. Samples are
            // interleaved: right starts one float after left and both advance by 2.
            const auto* samples =
                reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
            // A frame is two floats, 8 bytes, so a chunk of 2048 bytes holds 256 frames.
            const std::uint32_t frames = d.chunk->size / (2 * sizeof(float));
            const Clock::time_point began{std::chrono::nanoseconds(position->clock.nsec)};
            m_ring.Push(began, samples, samples + 1, frames, 2);
        }
        // Done even when the samples were skipped, or the stream would run out of buffers.
        pw_stream_queue_buffer(m_stream, b);
    }

    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    std::atomic<spa_io_position*> m_position{nullptr};
    PeriodRing m_ring;
};

} // namespace

SinkCapture::SinkCapture() = default;

SinkCapture::~SinkCapture()
{
    Stop();
}

bool SinkCapture::Start(const Options& options, std::string* why)
{
    // An earlier capture ends first, so that no backend thread is in Take while the options and
    // files are replaced.
    Stop();
    m_options = options;
    {
        std::lock_guard lock(m_mutex);
        m_blocks.clear();
        m_frames = 0;
        m_lastLoud = {};
    }
    if (!options.file.empty() && !(m_file = std::fopen(options.file.c_str(), "wb"))) {
        *why = "cannot write " + options.file;
        return false;
    }
    if (!options.controlFile.empty() && !(m_control = std::fopen(options.controlFile.c_str(), "wb"))) {
        *why = "cannot write " + options.controlFile;
        Stop();
        return false;
    }
    // A JACK server takes precedence over a PipeWire sink, and PulseAudio is used when neither is
    // named.
    if (!options.sink.jackServer.empty())
        m_backend = std::make_unique<JackBackend>();
    else if (!options.sink.pipewireSink.empty())
        m_backend = std::make_unique<PipeWireBackend>();
    else
        m_backend = std::make_unique<PulseBackend>();
    // Last, because Take may be called before this returns and needs the options, counters and
    // files in place.
    if (!m_backend->Start(*this, options, why)) {
        Stop();
        return false;
    }
    return true;
}

void SinkCapture::Stop()
{
    // The backend must be quiet before the files are closed, since Take writes to them without a
    // lock.
    if (m_backend) {
        m_backend->Stop();
        m_backend.reset();
    }
    for (std::FILE* f : {std::exchange(m_file, nullptr), std::exchange(m_control, nullptr)})
        if (f)
            std::fclose(f);
}

bool SinkCapture::Recording() const
{
    return m_backend != nullptr;
}

// Called by one backend thread at a time. Measuring and writing happen outside the lock, so that
// waiting callers are not held up by the disk.
void SinkCapture::Take(const std::int16_t* samples, std::int32_t frames, int channels, Clock::time_point arrival)
{
    Block b;
    b.arrival = arrival;
    b.frames = frames;
    // The threshold as a sample value: a loud of 0.01 gives 328, and a sample must exceed it to
    // count.
    const int loud = int(std::lround(m_options.loud * 32768));
    int peak = 0;
    for (std::int32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            // Bit 0 stands for left and bit 1 for right. Only the front pair is measured, so the
            // control tone never makes a block loud.
            if (!(m_options.loudChannels & (1 << c)))
                continue;
            // Widened to int before abs, so that -32768 becomes 32768, a peak of exactly 1.0.
            const int magnitude = std::abs(int(samples[i * channels + c]));
            peak = std::max(peak, magnitude);
            if (magnitude > loud && b.firstLoud < 0)
                b.firstLoud = i;
        }
    b.peak = float(peak) / 32768.0f;
    // Each pair to its own file.
    for (const auto& [file, first] : {std::pair{m_file, 0}, std::pair{m_control, 2}}) {
        // The control file takes channels 2 and 3, so it gets data only from the four-channel
        // PulseAudio backend; with two channels, 2 + 2 > 2 skips it.
        if (!file || first + 2 > channels)
            continue;
        m_pair.resize(std::size_t(frames) * 2);
        for (std::int32_t i = 0; i < frames; ++i) {
            m_pair[2 * std::size_t(i)] = samples[i * channels + first];
            m_pair[2 * std::size_t(i) + 1] = samples[i * channels + first + 1];
        }
        std::fwrite(m_pair.data(), 2 * sizeof(std::int16_t), std::size_t(frames), file);
        // Lets others read the file up to this block while the capture still runs.
        std::fflush(file);
    }
    {
        std::lock_guard lock(m_mutex);
        // The block's position in the whole capture: after two blocks of 480 frames the third
        // begins at 960.
        b.frame = m_frames;
        m_frames += frames;
        m_blocks.push_back(b);
        if (b.firstLoud >= 0)
            m_lastLoud = b.arrival;
    }
    m_arrived.notify_all();
}

bool SinkCapture::WaitForData(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return !m_blocks.empty(); });
}

std::int64_t SinkCapture::Frames()
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::optional<SinkCapture::Block> SinkCapture::Latest()
{
    std::lock_guard lock(m_mutex);
    if (m_blocks.empty())
        return std::nullopt;
    return m_blocks.back();
}

bool SinkCapture::WaitQuiet(Clock::duration span, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // Checked when a block arrives and at the deadline. A block from the last 50 ms is required,
    // so a capture that has stalled does not pass for silence. If nothing was loud since Start,
    // m_lastLoud is still the clock's epoch.
    return m_arrived.wait_until(lock, deadline, [&] {
        const auto now = Clock::now();
        return !m_blocks.empty() && m_blocks.back().arrival >= now - 50ms && now - m_lastLoud >= span;
    });
}

bool SinkCapture::WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset)
{
    // With a factor of 0 the level beforehand does not matter, and the first loud block will do.
    return WaitRise(after, deadline, 0, onset);
}

bool SinkCapture::WaitRise(Clock::time_point after, Clock::time_point deadline, double factor, Block* onset)
{
    // The binary searches by this order need the blocks sorted by arrival. Blocks already recorded
    // are searched too, so a rise that came before the call is still found.
    const auto arrivedBefore = [](const Block& b, Clock::time_point t) { return b.arrival < t; };
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_until(lock, deadline, [&] {
        const auto first = std::lower_bound(m_blocks.begin(), m_blocks.end(), after, arrivedBefore);
        // The highest peak in the 50 ms leading up to `after` is the level to beat; it is 0 when
        // no block arrived then.
        float before = 0;
        for (auto it = std::lower_bound(m_blocks.begin(), first, after - std::chrono::milliseconds(50), arrivedBefore);
             it != first; ++it)
            before = std::max(before, it->peak);
        // The block must be loud and also rise above the old level: with a factor of 2 and 0.1
        // before, its peak has to exceed 0.2. The earliest such block is given, and *onset stays
        // untouched when none comes.
        const auto it = std::find_if(first, m_blocks.end(),
                                     [&](const Block& b) { return b.firstLoud >= 0 && b.peak > factor * before; });
        if (it == m_blocks.end())
            return false;
        *onset = *it;
        return true;
    });
}
