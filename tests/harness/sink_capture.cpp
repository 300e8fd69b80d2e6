#include "sink_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr unsigned kFrameBytes = 2 * sizeof(std::int16_t);

} // namespace

void SinkCapture::Signal(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<SinkCapture*>(self)->m_loop, 0);
}

void SinkCapture::StreamSignal(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<SinkCapture*>(self)->m_loop, 0);
}

bool SinkCapture::Start(const Options& options, std::string* why)
{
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
    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "velmiro-test-capture");
    pa_context_set_state_callback(m_context, &SinkCapture::Signal, this);
    if (pa_context_connect(m_context, options.server.empty() ? nullptr : options.server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0 ||
        pa_threaded_mainloop_start(m_loop) < 0) {
        *why = "no PulseAudio server" + (options.server.empty() ? std::string() : " at " + options.server);
        Stop();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    bool ok = false;
    for (;;) {
        const pa_context_state_t s = pa_context_get_state(m_context);
        if (s == PA_CONTEXT_READY) {
            ok = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(s))
            break;
        pa_threaded_mainloop_wait(m_loop);
    }
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        m_stream = pa_stream_new(m_context, "capture", &spec, nullptr);
        pa_stream_set_state_callback(m_stream, &SinkCapture::StreamSignal, this);
        pa_stream_set_read_callback(m_stream, &SinkCapture::Read, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(options.blockMs * kRate / 1000 * kFrameBytes);
        ok = pa_stream_connect_record(m_stream, options.source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
        while (ok) {
            const pa_stream_state_t s = pa_stream_get_state(m_stream);
            if (s == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(s))
                ok = false;
            else
                pa_threaded_mainloop_wait(m_loop);
        }
    }
    if (!ok)
        *why = "cannot record " + options.source + ": " + pa_strerror(pa_context_errno(m_context));
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok)
        Stop();
    return ok;
}

void SinkCapture::Stop()
{
    if (m_loop) {
        // The loop first, so that no callback runs while the stream and connection go.
        pa_threaded_mainloop_stop(m_loop);
        if (pa_stream* stream = std::exchange(m_stream, nullptr)) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (pa_context* context = std::exchange(m_context, nullptr)) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_free(std::exchange(m_loop, nullptr));
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void SinkCapture::Read(pa_stream* s, std::size_t, void* self)
{
    auto* c = static_cast<SinkCapture*>(self);
    const int loud = int(std::lround(c->m_options.loud * 32768));
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
        Block b;
        b.arrival = Clock::now();
        // A hole (no data) is skipped, as parec does: the capture holds only what was played.
        if (data) {
            const auto* samples = static_cast<const std::int16_t*>(data);
            b.frames = std::int32_t(bytes / kFrameBytes);
            for (std::size_t i = 0; i < std::size_t(b.frames) * 2; ++i)
                if (std::abs(int(samples[i])) > loud) {
                    b.firstLoud = std::int32_t(i / 2);
                    break;
                }
            if (c->m_file) {
                std::fwrite(data, kFrameBytes, std::size_t(b.frames), c->m_file);
                std::fflush(c->m_file);
            }
            std::lock_guard lock(c->m_mutex);
            b.frame = c->m_frames;
            c->m_frames += b.frames;
            c->m_blocks.push_back(b);
            if (b.firstLoud >= 0)
                c->m_lastLoud = b.arrival;
        }
        c->m_arrived.notify_all();
        pa_stream_drop(s);
    }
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

bool SinkCapture::WaitQuiet(Clock::duration span, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_until(lock, deadline, [&] {
        const auto now = Clock::now();
        return !m_blocks.empty() && m_blocks.back().arrival >= now - std::chrono::milliseconds(50) &&
               now - m_lastLoud >= span;
    });
}

bool SinkCapture::WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_until(lock, deadline, [&] {
        auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), after,
                                   [](const Block& b, Clock::time_point t) { return b.arrival < t; });
        it = std::find_if(it, m_blocks.end(), [](const Block& b) { return b.firstLoud >= 0; });
        if (it == m_blocks.end())
            return false;
        *onset = *it;
        return true;
    });
}
