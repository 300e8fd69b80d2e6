// The dropout scan on made-up signals: it must find a real gap wherever the stream is cut into
// chunks, and must not take a strike's own start, end or hard panning for one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "capture_scan.h"

namespace {

constexpr int kRate = 48000;

// Interleaved stereo: a 100 Hz tone at the given level on the chosen channels, or silence.
struct Signal {
    std::vector<std::int16_t> samples;

    Signal& Tone(double seconds, double level, bool left = true, bool right = true)
    {
        const std::size_t frames = std::size_t(seconds * kRate);
        for (std::size_t i = 0; i < frames; ++i) {
            // Offset from zero so that the tone itself never reads exactly 0.
            const double v = level * (0.6 + 0.4 * std::sin(2 * M_PI * 100.0 * double(i) / kRate));
            const auto s = std::int16_t(std::lround(v * 32767));
            samples.push_back(left ? s : 0);
            samples.push_back(right ? s : 0);
        }
        return *this;
    }
    Signal& Silence(double seconds) { return Tone(seconds, 0); }
    // A strike's tail: dies away, faster at first, to exact zero.
    Signal& Fade(double seconds, double level)
    {
        const std::size_t frames = std::size_t(seconds * kRate);
        for (std::size_t i = 0; i < frames; ++i) {
            const double left = double(frames - 1 - i) / double(frames);
            const auto s = std::int16_t(std::lround(level * 32767 * left * left));
            samples.push_back(s);
            samples.push_back(s);
        }
        return *this;
    }
};

std::vector<Dropout> Scan(const Signal& signal, std::size_t chunkFrames)
{
    DropoutScanner scanner(kRate);
    const std::size_t frames = signal.samples.size() / 2;
    for (std::size_t at = 0; at < frames; at += chunkFrames)
        scanner.Feed(signal.samples.data() + 2 * at, std::min(chunkFrames, frames - at));
    return scanner.Dropouts();
}

struct Case {
    const char* name;
    Signal signal;
    std::size_t expected;
    double at; // where the one expected dropout starts
};

TEST(DropoutScanner, FindsSilenceInsideSoundOnly)
{
    const std::vector<Case> cases{
        {"3 ms gap inside a tone", Signal().Tone(0.1, 0.3).Silence(0.003).Tone(0.1, 0.3), 1, 0.1},
        {"2 ms gap is already one", Signal().Tone(0.1, 0.3).Silence(0.002).Tone(0.1, 0.3), 1, 0.1},
        {"1.5 ms gap is not", Signal().Tone(0.1, 0.3).Silence(0.0015).Tone(0.1, 0.3), 0, 0},
        {"a gap inside a hard-left strike",
         Signal().Tone(0.1, 0.3, true, false).Silence(0.01).Tone(0.1, 0.3, true, false), 1, 0.1},
        {"hard left alone: right is always zero", Signal().Tone(0.3, 0.3, true, false), 0, 0},
        {"a tail dying into silence, then a strike",
         Signal().Tone(0.05, 0.3).Fade(0.2, 0.3).Silence(0.1).Tone(0.1, 0.3), 0, 0},
        {"a strike right after a quiet stretch", Signal().Tone(0.05, 0.002).Silence(0.05).Tone(0.1, 0.3), 0, 0},
        {"sound then silence to the end", Signal().Tone(0.1, 0.3).Silence(0.2), 0, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(97), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            const std::vector<Dropout> found = Scan(c.signal, chunk);
            ASSERT_EQ(found.size(), c.expected);
            if (c.expected == 1) {
                EXPECT_NEAR(found[0].time, c.at, 1.0 / kRate);
                EXPECT_GT(found[0].before, 0.1);
                EXPECT_GT(found[0].after, 0.1);
            }
        }
    }
}

Dropout Gap(double time, double length)
{
    return {time, length, 0.2, 0.2};
}

TEST(ServerGaps, TellTheProgramsDropoutsFromTheServers)
{
    const std::vector<Dropout> server{Gap(1.000, 0.005), Gap(2.000, 0.020)};
    const DropoutsByCause split = SplitByServer({Gap(0.500, 0.003),  // the program's own
                                                 Gap(1.002, 0.010),  // inside one, longer in the program's stream
                                                 Gap(2.023, 0.004),  // just after one, within the slack
                                                 Gap(2.040, 0.004)}, // well after it
                                                server);
    ASSERT_EQ(split.own.size(), 2u);
    EXPECT_DOUBLE_EQ(split.own[0].time, 0.500);
    EXPECT_DOUBLE_EQ(split.own[1].time, 2.040);
    ASSERT_EQ(split.servers.size(), 2u);

    const auto onset = [](double t) {
        Onset o;
        o.time = t;
        return o;
    };
    // Strikes before and well after a server-made gap stay; the sound coming back at its end
    // (from 25 ms before it, where the onset search's window first reaches it) does not.
    const std::vector<Onset> strikes =
        WithoutResumptions({onset(0.950), onset(0.988), onset(1.015), onset(1.100)}, split.servers);
    ASSERT_EQ(strikes.size(), 2u);
    EXPECT_DOUBLE_EQ(strikes[0].time, 0.950);
    EXPECT_DOUBLE_EQ(strikes[1].time, 1.100);
}

// A strike cut by a dropout comes back out of digital silence as if struck again: one strike.
// A second strike after silence that is no dropout (the first had died away) stays a strike.
TEST(StrikesIn, ADropoutInsideAStrikeDoesNotMakeASecond)
{
    Signal cut;
    cut.Silence(0.3).Tone(0.1, 0.3).Silence(0.040).Tone(0.3, 0.05).Silence(0.3);
    const StereoAudio audio = StereoAudio::FromS16(
        QByteArray::fromRawData(reinterpret_cast<const char*>(cut.samples.data()), qsizetype(cut.samples.size() * 2)),
        kRate);
    ASSERT_EQ(FindOnsets(audio).size(), 2u) << "the onset search alone hears the sound coming back";
    const std::vector<Onset> onsets = StrikesIn(cut.samples);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0].time, 0.3, 0.03);

    Signal two;
    two.Silence(0.3).Fade(0.1, 0.3).Silence(0.3).Tone(0.1, 0.3).Silence(0.3);
    EXPECT_EQ(StrikesIn(two.samples).size(), 2u);
}

} // namespace
