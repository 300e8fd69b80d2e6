// A strike while earlier ones still sound, through an output with a large buffer: it is heard
// when it is struck, not a buffer later, and what the output plays is, sample for sample, what
// the synthesizer renders offline for the same messages in the same order (a pan change still
// moves the voice still sounding), minus what was queued and not yet played when a strike came.
// The output is the real WAV file one, which keeps wall time like a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/midi_messages.h"
#include "audio/audio_drivers.h"
#include "synth/synth_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr unsigned kRate = 48000;
constexpr unsigned kPeriod = 128;
constexpr unsigned kPeriods = 32; // 85 ms: a strike waiting behind it would be plain to see

bool IsNoteOn(ShortMessage m) { return (MessageStatus(m) & 0xF0) == 0x90 && MessageData2(m) > 0; }

// The synthesizer as the output sees it, with its messages taken at the start of the next block
// it renders and noted there, and everything it renders kept: the record to check against.
class RecordingSource : public AudioSource {
public:
    explicit RecordingSource(SynthEngine& engine) : m_engine(engine) {}

    void Post(ShortMessage message)
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(message);
    }

    bool Render(float* left, float* right, unsigned frames, unsigned step) override
    {
        bool struck = false;
        {
            std::lock_guard lock(m_mutex);
            for (ShortMessage m : m_pending) {
                m_engine.Send(m);
                m_applied.push_back({m_frames, m});
                struck = struck || IsNoteOn(m);
            }
            m_pending.clear();
        }
        m_engine.Render(left, right, frames, step);
        for (unsigned i = 0; i < frames; ++i) {
            m_rendered.push_back(left[i * step]);
            m_rendered.push_back(right[i * step]);
        }
        m_frames += frames;
        return struck;
    }
    bool StrikePending() override
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_pending.begin(), m_pending.end(), IsNoteOn);
    }
    bool Silent() override
    {
        std::lock_guard lock(m_mutex);
        return m_pending.empty() && m_engine.ActiveVoices() == 0;
    }

    struct Applied {
        size_t frame;
        ShortMessage message;
    };
    // Read once the output has stopped.
    const std::vector<Applied>& AppliedMessages() const { return m_applied; }
    const std::vector<float>& Rendered() const { return m_rendered; }

private:
    SynthEngine& m_engine;
    std::mutex m_mutex;
    std::vector<ShortMessage> m_pending;
    std::vector<Applied> m_applied;
    std::vector<float> m_rendered; // interleaved
    size_t m_frames = 0;
};

// The messages at their frames, rendered offline by a synthesizer of its own in the same blocks.
std::vector<float> RenderOffline(const std::vector<RecordingSource::Applied>& applied, size_t frames)
{
    std::string error;
    auto engine = SynthEngine::Create(kFont, kRate, &error);
    std::vector<float> out(2 * frames);
    size_t next = 0;
    for (size_t at = 0; at < frames; at += kPeriod) {
        while (next < applied.size() && applied[next].frame == at)
            engine->Send(applied[next++].message);
        engine->Render(&out[2 * at], &out[2 * at + 1], kPeriod, 2);
    }
    return out;
}

std::vector<float> ReadWavFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() > 44 ? (bytes.size() - 44) / sizeof(float) : 0);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * sizeof(float));
    return samples;
}

bool ZeroFrame(const std::vector<float>& a, size_t i) { return a[2 * i] == 0 && a[2 * i + 1] == 0; }

TEST(StrikeOverBuffer, HeardWhenStruckAndTheSynthesizersOwnSoundSampleForSample)
{
    std::string error;
    auto engine = SynthEngine::Create(kFont, kRate, &error);
    ASSERT_TRUE(engine) << error << " (package timgm6mb-soundfont)";
    RecordingSource source(*engine);
    const std::string wav = ::testing::TempDir() + std::to_string(::getpid()) + "_strike_over_buffer.wav";
    std::unique_ptr<AudioOutput> output = FindAudioDriver("file")->create();
    AudioRequest request;
    request.rate = kRate;
    request.periodFrames = kPeriod;
    request.periods = kPeriods;
    request.file = wav;
    ASSERT_TRUE(output->Open(request, &error)) << error;
    for (ShortMessage m : MixerSetupMessages())
        source.Post(m);
    ASSERT_TRUE(output->Start(source, &error)) << error;

    // From rest, then two while the first still sounds, then two 50 ms apart, then from rest.
    struct Strike {
        std::chrono::milliseconds after; // since the previous, or since the output rested
        std::uint8_t pan;
    };
    const Strike script[] = {{0ms, kPanLeft}, {70ms, kPanRight}, {70ms, kPanLeft},
                             {50ms, kPanRight}, {50ms, kPanLeft}, {0ms, kPanRight}};
    std::vector<Clock::time_point> sent;
    auto waitForRest = [&] {
        const auto deadline = Clock::now() + 5s;
        while (!output->Resting() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return output->Resting();
    };
    for (size_t i = 0; i < std::size(script); ++i) {
        if (i == 0 || i + 1 == std::size(script)) {
            ASSERT_TRUE(waitForRest());
        }
        std::this_thread::sleep_for(script[i].after);
        source.Post(PanMessage(script[i].pan));
        source.Post(DrumNoteOn(127));
        sent.push_back(Clock::now());
        output->Wake();
    }
    std::this_thread::sleep_for(300ms);
    output->Stop();

    // The record is the synthesizer's own render of those messages at those frames.
    const std::vector<float>& rendered = source.Rendered();
    const size_t renderedFrames = rendered.size() / 2;
    const std::vector<float> offline = RenderOffline(source.AppliedMessages(), renderedFrames);
    ASSERT_EQ(offline, rendered) << "the synthesizer renders the same messages differently";

    // Where each strike's first block begins in the render.
    std::vector<size_t> strikeFrames;
    for (const auto& a : source.AppliedMessages())
        if (a.message == DrumNoteOn(127))
            strikeFrames.push_back(a.frame);
    ASSERT_EQ(strikeFrames.size(), std::size(script));

    // Walk the capture against the render, a block at a time as the output writes them: every
    // block played is the render's next block, except where the output dropped what was queued
    // (it then goes on at a strike's first block) or where it rested (silence, and then the
    // strike that woke it).
    const std::vector<float> capture = ReadWavFrames(wav);
    std::remove(wav.c_str());
    const size_t captureFrames = capture.size() / 2;
    ASSERT_GT(captureFrames, kRate / 2);
    auto blockAt = [&](size_t i, size_t renderFrame) {
        return i + kPeriod <= captureFrames && renderFrame + kPeriod <= renderedFrames &&
               std::equal(capture.begin() + 2 * i, capture.begin() + 2 * (i + kPeriod),
                          offline.begin() + 2 * renderFrame);
    };
    auto silentBlock = [&](size_t renderFrame) {
        return std::all_of(offline.begin() + 2 * renderFrame,
                           offline.begin() + 2 * std::min(renderFrame + kPeriod, renderedFrames),
                           [](float v) { return v == 0; });
    };
    auto isStrike = [&](size_t renderFrame) {
        return std::find(strikeFrames.begin(), strikeFrames.end(), renderFrame) != strikeFrames.end();
    };
    std::vector<long long> heardAt(strikeFrames.size(), -1); // capture frame of each strike's block
    auto heard = [&](size_t renderFrame, size_t i) {
        for (size_t s = 0; s < strikeFrames.size(); ++s)
            if (strikeFrames[s] == renderFrame)
                heardAt[s] = static_cast<long long>(i);
    };
    size_t next = 0; // the render frame the capture goes on with
    size_t i = 0;
    while (i + kPeriod <= captureFrames && next < renderedFrames) {
        if (blockAt(i, next)) {
            heard(next, i);
            i += kPeriod;
            next += kPeriod;
            continue;
        }
        // A drop cuts into the block being played where the clock was: a part of it, then a
        // strike's block.
        size_t played = 0;
        while (played < kPeriod && i + played < captureFrames &&
               capture[2 * (i + played)] == offline[2 * (next + played)] &&
               capture[2 * (i + played) + 1] == offline[2 * (next + played) + 1])
            ++played;
        bool jumped = false;
        for (size_t cut = 0; cut <= played && !jumped; ++cut)
            for (size_t s : strikeFrames)
                if (s > next && blockAt(i + cut, s)) {
                    EXPECT_LE(s - next, kPeriod * (kPeriods + 1)) << "dropped more than the buffer at " << i;
                    heard(s, i + cut);
                    next = s + kPeriod;
                    i += cut + kPeriod;
                    jumped = true;
                    break;
                }
        if (jumped)
            continue;
        if (ZeroFrame(capture, i) && (isStrike(next) || silentBlock(next))) {
            ++i; // silence, which resting shortens or lengthens
            continue;
        }
        ASSERT_TRUE(jumped) << "capture frame " << i << " starts no block of the render (render frame " << next
                            << ")";
    }

    // Each strike is heard when it was struck: the gaps between them in the capture are the gaps
    // in which they were sent, whatever was queued before them.
    for (size_t s = 0; s < heardAt.size(); ++s)
        ASSERT_GE(heardAt[s], 0) << "strike " << s << " was never played";
    for (size_t s = 1; s < heardAt.size(); ++s) {
        const double heardGap = 1000.0 * (heardAt[s] - heardAt[s - 1]) / kRate;
        const double sentGap = std::chrono::duration<double, std::milli>(sent[s] - sent[s - 1]).count();
        EXPECT_NEAR(heardGap, sentGap, 25.0) << "strike " << s;
    }
}

} // namespace
