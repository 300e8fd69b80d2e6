// Records what a sound server's sink plays, as a listener would hear it, in small blocks: over
// the PulseAudio protocol from the sink's monitor (the PulseAudio daemon, or PipeWire's
// pipewire-pulse), over PipeWire's own protocol from the sink, or as a JACK client listening to
// every other client's output ports. Every block goes to a raw file and is noted with the moment
// it arrived here (over PipeWire's own protocol and JACK, the moment its cycle began) and its
// first loud frame. A null sink renders a block as it begins to play it and hands it to its
// monitor at once, so a sound's onset is the arrival of its first loud block plus the frames
// before the loud one; read near each onset, the sink's clock drift never adds up. On the
// PulseAudio protocol the capture's block size also sets the sink's own (a monitor passes its
// latency on), and pipewire-pulse hands a record stream a cycle's frames only some cycles after
// the sink played them, more the larger the graph's quantum.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound_server.h"

class SinkCapture {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 48000;

    struct Block {
        Clock::time_point arrival;
        std::int64_t frame = 0; // the block's first frame, counted from the capture's start
        std::int32_t frames = 0;
        std::int32_t firstLoud = -1; // the first frame with a loud sample on a watched channel, or -1
        float peak = 0;              // the loudest sample on a watched channel, full scale 1.0
        Clock::time_point Onset() const
        {
            return arrival + std::chrono::microseconds(std::int64_t(firstLoud) * 1000000 / kRate);
        }
    };

    struct Options {
        SinkSource sink;
        // Interleaved signed 16-bit little-endian stereo at 48 kHz, written afresh: the front
        // pair, where programs play. None if empty.
        std::string file;
        // The same for the rear pair, where the control tone plays (PulseAudio protocol only).
        std::string controlFile;
        int blockMs = 10;
        double loud = 1e-3; // -60 dBFS
        // Which front channels a loud sample counts on: 1 left, 2 right, 3 either.
        int loudChannels = 3;
    };

    SinkCapture();
    ~SinkCapture();
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    // Connected and recording; blocks start to come some time later (WaitForData).
    bool Start(const Options& options, std::string* why);
    // Ends the recording; the files keep what arrived.
    void Stop();
    bool Recording() const;

    // True once at least one block has arrived.
    bool WaitForData(std::chrono::milliseconds timeout);
    // Frames arrived (and written) so far.
    std::int64_t Frames();
    // The last block that arrived, if any: where the capture's frames stand against the clock.
    std::optional<Block> Latest();
    // True once no loud block has arrived for `span` while blocks go on arriving.
    bool WaitQuiet(Clock::duration span, Clock::time_point deadline);
    // The first block arriving after `after` that carries a loud sample.
    bool WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset);
    // The same where something may still be sounding: the first block arriving after `after`
    // whose loud samples also stand `factor` times above the loudest of the 50 ms before it.
    bool WaitRise(Clock::time_point after, Clock::time_point deadline, double factor, Block* onset);

    // What a back end hands over: `frames` interleaved frames of `channels` 16-bit samples, the
    // first two the front pair and the next two (if any) the rear pair, arrived at `arrival`.
    void Take(const std::int16_t* samples, std::int32_t frames, int channels, Clock::time_point arrival);

    class Backend;

private:
    Options m_options;
    std::unique_ptr<Backend> m_backend;
    std::FILE* m_file = nullptr;
    std::FILE* m_control = nullptr;
    std::vector<std::int16_t> m_pair;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Block> m_blocks;
    std::int64_t m_frames = 0;
    Clock::time_point m_lastLoud{};
};
