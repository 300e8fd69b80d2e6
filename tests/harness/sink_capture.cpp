/*
 * Turns a sound server's output into a list of timed blocks and raw files. SinkCapture::Start
 * opens the files and picks a back end, JACK if a JACK server is named and PulseAudio otherwise,
 * which then calls Take from a thread of its own. Take measures and writes the samples without a
 * lock, then adds the block under m_mutex and wakes the Wait methods, which search the list. As
 * Take reads the files and options unlocked, Stop ends the back end before it closes the files.
 */
#include "sink_capture.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "jack_stereo_client.h"
#include "pulse_client.h"

// Start may lead to calls of Take on another thread before it returns, and Stop must not return
// while such calls can still come. SinkCapture calls Stop after a failed Start too, so it has to
// cope with a half-made back end.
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
        // Set before the stream connects, since Read can run on the loop's thread before Open
        // returns.
        m_sink = &sink;
        // The front pair the programs play to and the rear pair of the control tone.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, SinkCapture::kRate, kChannels};
        const bool ok = m_client.Open(
            options.sink.pulseServer, "velmiro test capture", spec, "front-left,front-right,rear-left,rear-right",
            [&](pa_stream* stream) {
                pa_stream_set_read_callback(stream, &PulseBackend::Read, this);
                pa_buffer_attr attr{};
                attr.maxlength = std::uint32_t(-1);
                // In bytes: a blockMs of 10 gives 10 * 48000 / 1000 = 480 frames of 8 bytes, 3840
                // in all.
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
            // A hole is dropped as well: until the piece peeked at is dropped, the next peek
            // returns the same one.
            pa_stream_drop(s);
        }
    }

    SinkCapture* m_sink = nullptr;
    PulseClient m_client;
};

// ---- JACK: a client whose two inputs take every other client's outputs ------------------------

class JackBackend : public SinkCapture::Backend {
public:
    ~JackBackend() override { Stop(); }

    bool Start(SinkCapture& sink, const SinkCapture::Options& options, std::string* why) override
    {
        m_sink = &sink;
        if (!OpenJackStereoClient("velmiro-capture", options.sink.jackServer.c_str(), JackPortIsInput,
                                  {"left", "right"}, &m_jack)) {
            *why = "no JACK server " + options.sink.jackServer + " that takes a client";
            return false;
        }
        // Room for a second of audio with each period's arrival; the process callback never waits.
        m_ring = jack_ringbuffer_create(std::size_t(SinkCapture::kRate) * 2 * sizeof(std::int16_t) + (1 << 16));
        jack_set_process_callback(m_jack.client, &JackBackend::Process, this);
        jack_on_shutdown(
            m_jack.client, [](void* self) { static_cast<JackBackend*>(self)->m_gone = true; }, this);
        if (jack_activate(m_jack.client) != 0) {
            *why = "cannot activate a JACK client";
            return false;
        }
        m_drain = std::thread([this] { Drain(); });
        return true;
    }

    void Stop() override
    {
        // The drain thread uses both the client and the ring, so it is joined first; closing the
        // client ends the process callback, and only then can the ring go. m_stop is never set
        // back, so each recording needs a new back end.
        m_stop = true;
        if (m_drain.joinable())
            m_drain.join();
        if (jack_client_t* client = std::exchange(m_jack.client, nullptr)) {
            if (!m_gone)
                jack_deactivate(client);
            jack_client_close(client);
        }
        if (m_ring)
            jack_ringbuffer_free(std::exchange(m_ring, nullptr));
    }

private:
    // Goes ahead of each period in the ring, a plain byte stream with no other mark of where a
    // period ends or when it came.
    struct Header {
        std::int64_t arrivalNs;
        std::int32_t frames;
    };

    // Runs on JACK's real-time thread, so it only copies into the lock-free ring and leaves the
    // files and m_mutex to the drain thread.
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* b = static_cast<JackBackend*>(self);
        const Header header{Clock::now().time_since_epoch().count(), std::int32_t(frames)};
        const std::size_t bytes = sizeof header + std::size_t(frames) * 2 * sizeof(std::int16_t);
        // A period that doesn't fit is left out whole; a part of one would put the reader out of
        // step with the headers.
        if (jack_ringbuffer_write_space(b->m_ring) < bytes)
            return 0;
        const auto* left = static_cast<const float*>(jack_port_get_buffer(b->m_jack.ports[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(b->m_jack.ports[1], frames));
        jack_ringbuffer_write(b->m_ring, reinterpret_cast<const char*>(&header), sizeof header);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::int16_t pair[2] = {ToS16(left[i]), ToS16(right[i])};
            jack_ringbuffer_write(b->m_ring, reinterpret_cast<const char*>(pair), sizeof pair);
        }
        return 0;
    }

    // Clamping keeps values beyond full scale from overflowing 16 bits: 1.5 gives 32767, -1.0
    // gives -32767 and 0.5 gives 16384.
    static std::int16_t ToS16(float v) { return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

    // Hands each period over as it comes, and connects every output port that appears: a
    // client's first output to the left input, its second to the right.
    void Drain()
    {
        std::vector<std::int16_t> samples;
        auto nextConnect = Clock::now();
        while (!m_stop) {
            Header header;
            while (jack_ringbuffer_read_space(m_ring) >= sizeof header) {
                jack_ringbuffer_peek(m_ring, reinterpret_cast<char*>(&header), sizeof header);
                const std::size_t bytes = std::size_t(header.frames) * 2 * sizeof(std::int16_t);
                // Process writes the header and the samples separately, so a header can show up
                // before all its samples. It was only peeked at, so it is still there for the next
                // round.
                if (jack_ringbuffer_read_space(m_ring) < sizeof header + bytes)
                    break;
                jack_ringbuffer_read_advance(m_ring, sizeof header);
                samples.resize(std::size_t(header.frames) * 2);
                jack_ringbuffer_read(m_ring, reinterpret_cast<char*>(samples.data()), bytes);
                m_sink->Take(samples.data(), header.frames, 2, Clock::time_point(Clock::duration(header.arrivalNs)));
            }
            if (!m_gone && Clock::now() >= nextConnect) {
                ConnectOutputs();
                nextConnect = Clock::now() + 50ms;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    void ConnectOutputs()
    {
        const char** ports = jack_get_ports(m_jack.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports)
            return;
        const std::string own = std::string(jack_get_client_name(m_jack.client)) + ":";
        std::map<std::string, int> perClient;
        for (const char** p = ports; *p; ++p) {
            const std::string name = *p;
            const std::string client = name.substr(0, name.find(':') + 1);
            if (client == own || client == "system:")
                continue;
            // Counts in the order JACK lists the ports: a client's third and later outputs stay
            // unconnected, and a client with a single output is heard on the left only.
            const int index = perClient[client]++;
            if (index < 2)
                jack_connect(m_jack.client, *p, jack_port_name(m_jack.ports[index])); // EEXIST once connected
        }
        jack_free(ports);
    }

    SinkCapture* m_sink = nullptr;
    JackStereoClient m_jack;           // the ports take in
    jack_ringbuffer_t* m_ring = nullptr;
    std::thread m_drain;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gone{false};
};

} // namespace

// Defined here, where Backend is a complete type, because the unique_ptr that holds it needs the
// full type to destroy it.
SinkCapture::SinkCapture() = default;

SinkCapture::~SinkCapture()
{
    Stop();
}

bool SinkCapture::Start(const Options& options, std::string* why)
{
    Stop();
    m_options = options;
    {
        std::lock_guard lock(m_mutex);
        m_blocks.clear();
        m_frames = 0;
        // The clock's epoch, so that WaitQuiet takes a recording without a loud block as quiet
        // since then.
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
    if (options.sink.jackServer.empty())
        m_backend = std::make_unique<PulseBackend>();
    else
        m_backend = std::make_unique<JackBackend>();
    if (!m_backend->Start(*this, options, why)) {
        Stop();
        return false;
    }
    return true;
}

// The blocks and the frame count stay until the next Start clears them, so a finished recording
// can still be asked about.
void SinkCapture::Stop()
{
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

void SinkCapture::Take(const std::int16_t* samples, std::int32_t frames, int channels, Clock::time_point arrival)
{
    Block b;
    b.arrival = arrival;
    b.frames = frames;
    // The default 1e-3 * 32768 rounds to 33, and a sample has to exceed it, so 34 is the quietest
    // loud one.
    const int loud = int(std::lround(m_options.loud * 32768));
    int peak = 0;
    for (std::int32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            if (!(m_options.loudChannels & (1 << c)))
                continue;
            // Widened to int first, since -32768 has no positive 16-bit counterpart; it counts as
            // 32768, a peak of 1.0.
            const int magnitude = std::abs(int(samples[i * channels + c]));
            peak = std::max(peak, magnitude);
            if (magnitude > loud && b.firstLoud < 0)
                b.firstLoud = i;
        }
    b.peak = float(peak) / 32768.0f;
    // Each pair to its own file.
    for (const auto& [file, first] : {std::pair{m_file, 0}, std::pair{m_control, 2}}) {
        // The rear pair needs 2 + 2 = 4 channels, so JACK's two-channel blocks add nothing to the
        // control file.
        if (!file || first + 2 > channels)
            continue;
        m_pair.resize(std::size_t(frames) * 2);
        for (std::int32_t i = 0; i < frames; ++i) {
            m_pair[2 * std::size_t(i)] = samples[i * channels + first];
            m_pair[2 * std::size_t(i) + 1] = samples[i * channels + first + 1];
        }
        std::fwrite(m_pair.data(), 2 * sizeof(std::int16_t), std::size_t(frames), file);
        // Flushed before m_frames grows below, so that Frames counts only blocks already handed to
        // the file.
        std::fflush(file);
    }
    {
        std::lock_guard lock(m_mutex);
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
    // Tested again as blocks arrive and once more at the deadline. The last block may be at most
    // 50 ms old, so a stalled stream doesn't pass for silence. With a span of 200 ms and the last
    // loud block at 1.00 s, the first block from 1.20 s on makes it true.
    return m_arrived.wait_until(lock, deadline, [&] {
        const auto now = Clock::now();
        return !m_blocks.empty() && m_blocks.back().arrival >= now - 50ms && now - m_lastLoud >= span;
    });
}

bool SinkCapture::WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset)
{
    // A factor of 0 leaves only the loudness test, as the peak of a loud block is above 0.
    return WaitRise(after, deadline, 0, onset);
}

bool SinkCapture::WaitRise(Clock::time_point after, Clock::time_point deadline, double factor, Block* onset)
{
    const auto arrivedBefore = [](const Block& b, Clock::time_point t) { return b.arrival < t; };
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_until(lock, deadline, [&] {
        // The binary searches rely on Take adding blocks in order of arrival. Each wake searches
        // everything since `after`, so a rise that arrived before this call is found too.
        const auto first = std::lower_bound(m_blocks.begin(), m_blocks.end(), after, arrivedBefore);
        float before = 0;
        for (auto it = std::lower_bound(m_blocks.begin(), first, after - std::chrono::milliseconds(50), arrivedBefore);
             it != first; ++it)
            before = std::max(before, it->peak);
        // With a factor of 2 and 0.2 as the loudest before, a block needs a peak above 0.4. With
        // nothing before, any loud block will do. `onset` is written only on success.
        const auto it = std::find_if(first, m_blocks.end(),
                                     [&](const Block& b) { return b.firstLoud >= 0 && b.peak > factor * before; });
        if (it == m_blocks.end())
            return false;
        *onset = *it;
        return true;
    });
}
