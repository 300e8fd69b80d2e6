// What a listener hears from the synthesizer, rendered offline with the real sound fonts: a
// strike sounds, pan places it, velocity sets its loudness, reset silences, nothing sticks, and
// reading only the bass drum of a font sounds exactly as reading all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/midi_messages.h"
#include "core/strike_rules.h"
#include "synth/synth_engine.h"

namespace {

constexpr double kRate = 48000;

struct Font {
    const char* name;
    const char* path;
    bool required; // installed by scripts/install-deps for every build
};

const Font kFonts[] = {
    {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2", true},
    {"FluidR3_GM", "/usr/share/sounds/sf2/FluidR3_GM.sf2", false},
};

void PrintTo(const Font& font, std::ostream* os) { *os << font.name; }

struct Stereo {
    std::vector<float> left, right;
    double Energy(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) const
    {
        double e = 0;
        for (size_t i = from; i < std::min(to, s.size()); ++i)
            e += double(s[i]) * s[i];
        return e;
    }
    double LeftEnergy() const { return Energy(left); }
    double RightEnergy() const { return Energy(right); }
    float Peak(size_t from = 0) const
    {
        float p = 0;
        for (size_t i = from; i < left.size(); ++i)
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }
};

size_t Frames(double seconds) { return static_cast<size_t>(seconds * kRate); }

Stereo Render(SynthEngine& engine, double seconds)
{
    Stereo out;
    out.left.resize(Frames(seconds));
    out.right.resize(out.left.size());
    // In device-sized blocks, as the audio thread does.
    for (size_t at = 0; at < out.left.size(); at += 128) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(128, out.left.size() - at));
        engine.Render(out.left.data() + at, out.right.data() + at, n, 1);
    }
    return out;
}

double Db(double ratio) { return 10 * std::log10(ratio); }

class SynthRender : public ::testing::TestWithParam<Font> {
protected:
    void SetUp() override
    {
        if (::access(GetParam().path, R_OK) != 0) {
            if (GetParam().required)
                FAIL() << GetParam().path << " is missing: run scripts/install-deps";
            GTEST_SKIP() << GetParam().path << " not installed (scripts/install-deps bench installs it)";
        }
    }

    // A fresh synthesizer with the drum pad's set-up messages sent, as the program starts.
    std::unique_ptr<SynthEngine> Fresh(SynthEngine::FontScope scope = SynthEngine::FontScope::BassDrum)
    {
        std::string error;
        auto engine = SynthEngine::Create(GetParam().path, kRate, &error, scope);
        EXPECT_TRUE(engine) << error;
        if (engine) {
            for (ShortMessage m : MixerSetupMessages())
                EXPECT_EQ(engine->Send(m), kMidiNoError);
        }
        return engine;
    }

    Stereo Strike(std::uint8_t pan, std::uint8_t velocity, double seconds = 0.5,
                  SynthEngine::FontScope scope = SynthEngine::FontScope::BassDrum)
    {
        auto engine = Fresh(scope);
        if (!engine)
            return {};
        engine->Send(PanMessage(pan));
        engine->Send(DrumNoteOn(velocity));
        return Render(*engine, seconds);
    }
};

TEST_P(SynthRender, SilentUntilStruckThenAudible)
{
    auto engine = Fresh();
    ASSERT_TRUE(engine);
    EXPECT_EQ(Render(*engine, 0.1).Peak(), 0.0f);
    engine->Send(PanMessage(kPanCentre));
    engine->Send(DrumNoteOn(127));
    Stereo s = Render(*engine, 0.3);
    EXPECT_GT(s.Peak(), 0.05f) << "a full strike should be well above -26 dBFS";
    // The attack is in the first block: nothing waits for a later one.
    float firstBlockPeak = 0;
    for (size_t i = 0; i < 128; ++i)
        firstBlockPeak = std::max(firstBlockPeak, std::fabs(s.left[i]));
    EXPECT_GT(firstBlockPeak, 0.0f);
}

TEST_P(SynthRender, PanPlacesTheStrike)
{
    Stereo left = Strike(kPanLeft, 127);
    Stereo right = Strike(kPanRight, 127);
    Stereo centre = Strike(kPanCentre, 127);
    ASSERT_GT(left.LeftEnergy(), 0);
    ASSERT_GT(right.RightEnergy(), 0);
    // A hard-panned channel may be exactly silent: compare against a floor far below hearing.
    const double floor = 1e-12;
    EXPECT_GE(Db((left.LeftEnergy() + floor) / (left.RightEnergy() + floor)), 20.0);
    EXPECT_GE(Db((right.RightEnergy() + floor) / (right.LeftEnergy() + floor)), 20.0);
    EXPECT_LE(std::fabs(Db(centre.LeftEnergy() / centre.RightEnergy())), 1.0);
}

TEST_P(SynthRender, StrongerStrikeIsLouder)
{
    double big = Strike(kPanCentre, Velocity(StrikeStrength::Big)).LeftEnergy();
    double medium = Strike(kPanCentre, Velocity(StrikeStrength::Medium)).LeftEnergy();
    double small = Strike(kPanCentre, Velocity(StrikeStrength::Small)).LeftEnergy();
    EXPECT_GT(big, medium);
    EXPECT_GT(medium, small);
    EXPECT_GT(small, 0);
}

TEST_P(SynthRender, ResetSilencesWithin50ms)
{
    auto engine = Fresh();
    ASSERT_TRUE(engine);
    for (std::uint8_t pan : {kPanLeft, kPanRight}) {
        engine->Send(PanMessage(pan));
        engine->Send(DrumNoteOn(127));
    }
    ASSERT_GT(Render(*engine, 0.02).Peak(), 0.01f) << "still sounding when the reset comes";
    EXPECT_EQ(engine->Reset(), kMidiNoError);
    Stereo after = Render(*engine, 0.2);
    EXPECT_LT(after.Peak(Frames(0.05)), 1e-4f) << "more than -80 dBFS left 50 ms after the reset";
    EXPECT_EQ(engine->ActiveVoices(), 0);
    // The synthesizer still plays after a reset.
    engine->Send(DrumNoteOn(127));
    EXPECT_GT(Render(*engine, 0.1).Peak(), 0.01f);
}

TEST_P(SynthRender, NoVoiceLeftAfterHeldKeyBurst)
{
    auto engine = Fresh();
    ASSERT_TRUE(engine);
    // Both players holding keys for two seconds: a strike pair every 100 ms poll, both ways.
    const ShortMessages pollA = PollStrike(KeySnapshot::FromMask(0b000001));
    const ShortMessages pollBoth = PollStrike(KeySnapshot::FromMask(0b001010));
    int mostVoices = 0;
    for (int tick = 0; tick < 20; ++tick) {
        for (ShortMessage m : (tick % 2 ? pollA : pollBoth))
            engine->Send(m);
        mostVoices = std::max(mostVoices, engine->ActiveVoices());
        Render(*engine, 0.1);
    }
    ASSERT_GT(mostVoices, 0);
    // Far from the voices the drum pad's synthesizer has: none is ever cut to make room.
    EXPECT_LE(mostVoices, SynthEngine::kBassDrumPolyphony / 4);
    Stereo tail = Render(*engine, 2.0);
    EXPECT_EQ(engine->ActiveVoices(), 0);
    EXPECT_LT(tail.Peak(Frames(1.9)), 1e-4f);
}

// The first sample where two renders part, or -1 when every sample of both sides is the same.
long FirstDifference(const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return static_cast<long>(i);
    return a.left.size() == b.left.size() ? -1 : static_cast<long>(a.left.size());
}

// Each synthesizer is made, played and deleted before the next: FluidSynth shares loaded samples
// between synthesizers, and the narrowed one must read its own.
TEST_P(SynthRender, BassDrumOnlySoundsAsTheWholeFont)
{
    using Scope = SynthEngine::FontScope;
    auto narrowed = Fresh(Scope::BassDrum);
    auto whole = Fresh(Scope::Whole);
    ASSERT_TRUE(narrowed && whole);
    EXPECT_EQ(narrowed->PresetCount(), 1) << narrowed->FontNote();
    EXPECT_GT(whole->PresetCount(), 100);
    narrowed.reset();
    whole.reset();

    // Every strike the pad makes, to the end of its sound.
    for (StrikeStrength strength : {StrikeStrength::Big, StrikeStrength::Medium, StrikeStrength::Small})
        for (std::uint8_t pan : {kPanLeft, kPanRight}) {
            SCOPED_TRACE(testing::Message() << "velocity " << int(Velocity(strength)) << ", pan " << int(pan));
            const Stereo before = Strike(pan, Velocity(strength), 3.0, Scope::Whole);
            const Stereo after = Strike(pan, Velocity(strength), 3.0, Scope::BassDrum);
            ASSERT_GT(before.Peak(), 0.01f);
            EXPECT_EQ(FirstDifference(before, after), -1);
        }
    // Every velocity layer, in strikes that overlap (50 a second, faster than the pad strikes):
    // voices are taken and mixed in the same order, and the fewer voices of the drum pad's
    // synthesizer are enough.
    Stereo before, after;
    for (Scope scope : {Scope::Whole, Scope::BassDrum}) {
        auto engine = Fresh(scope);
        ASSERT_TRUE(engine);
        Stereo& out = scope == Scope::Whole ? before : after;
        for (int velocity = 1; velocity <= 127; ++velocity) {
            engine->Send(PanMessage(static_cast<std::uint8_t>(velocity)));
            engine->Send(DrumNoteOn(static_cast<std::uint8_t>(velocity)));
            const Stereo block = Render(*engine, 0.02);
            out.left.insert(out.left.end(), block.left.begin(), block.left.end());
            out.right.insert(out.right.end(), block.right.begin(), block.right.end());
        }
    }
    EXPECT_EQ(FirstDifference(before, after), -1);
}

INSTANTIATE_TEST_SUITE_P(Fonts, SynthRender, ::testing::ValuesIn(kFonts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
