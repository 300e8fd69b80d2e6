// Records what a sound server's sink plays, as a listener would hear it: its monitor, read in
// small blocks over the PulseAudio protocol (the PulseAudio daemon, or PipeWire's
// pipewire-pulse). Every block goes to a raw file and is noted with the moment it arrived here
// and its first loud frame. A null sink renders a block as it begins to play it and hands it
// to its monitor at once, so a sound's onset is the arrival of its first loud block plus the
// frames before the loud one; read near each onset, the sink's clock drift never adds up.
// The capture's block size also sets the sink's own (a monitor passes its latency on).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class SinkCapture {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 48000;

    struct Block {
        Clock::time_point arrival;
        std::int64_t frame = 0; // the block's first frame, counted from the capture's start
        std::int32_t frames = 0;
        std::int32_t firstLoud = -1; // the first frame with a sample above the loud level, or -1
        Clock::time_point Onset() const
        {
            return arrival + std::chrono::microseconds(std::int64_t(firstLoud) * 1000000 / kRate);
        }
    };

    struct Options {
        std::string server; // a PulseAudio server address; empty for the caller's PULSE_SERVER
        std::string source; // the sink's monitor, "SINK.monitor"
        // Interleaved signed 16-bit little-endian stereo at 48 kHz, written afresh; none if empty.
        std::string file;
        int blockMs = 10;
        double loud = 1e-3; // -60 dBFS
    };

    SinkCapture() = default;
    ~SinkCapture() { Stop(); }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    // Connected and recording; blocks start to come some time later (WaitForData).
    bool Start(const Options& options, std::string* why);
    // Ends the recording; the file keeps what arrived.
    void Stop();
    bool Recording() const { return m_stream != nullptr; }

    // True once at least one block has arrived.
    bool WaitForData(std::chrono::milliseconds timeout);
    // Frames arrived (and written) so far.
    std::int64_t Frames();
    // True once no loud block has arrived for `span` while blocks go on arriving.
    bool WaitQuiet(Clock::duration span, Clock::time_point deadline);
    // The first block arriving after `after` that carries a loud sample.
    bool WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset);

private:
    static void Signal(pa_context*, void* self);
    static void StreamSignal(pa_stream*, void* self);
    static void Read(pa_stream* s, std::size_t, void* self);

    Options m_options;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Block> m_blocks;
    std::int64_t m_frames = 0;
    Clock::time_point m_lastLoud{};
};
