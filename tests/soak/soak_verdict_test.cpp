// The soak's verdict on made-up figures: what it must fail, and what it must let pass, at the
// edges of its limits.
#include <gtest/gtest.h>

#include <functional>

#include "soak_verdict.h"

namespace {

// The two sides add up to 1, so `balance` is the right side's share: 0.01 is almost wholly left,
// 0.5 even, 0.99 almost wholly right.
Onset Heard(double peak, double balance)
{
    Onset o;
    o.peak = peak;
    o.left = 1 - balance;
    o.right = balance;
    return o;
}

// Leaves `keys` empty, which suits a button probe: for that kind `What()` reads only place and
// strength, while for a key it would call `keys.at(0)` and throw.
Probe Asked(Place place, StrikeStrength strength)
{
    Probe p;
    p.kind = Probe::Kind::Button;
    p.place = place;
    p.strength = strength;
    return p;
}

// Left and right match at each strength, so a test case that changes one entry upsets one relation
// on purpose. Centre has only Big, the one strength BothSidesProbe asks for.
const Levels kLevels{
    {{Place::Left, StrikeStrength::Big}, 0.5},     {{Place::Left, StrikeStrength::Medium}, 0.3},
    {{Place::Left, StrikeStrength::Small}, 0.15},  {{Place::Right, StrikeStrength::Big}, 0.5},
    {{Place::Right, StrikeStrength::Medium}, 0.3}, {{Place::Right, StrikeStrength::Small}, 0.15},
    {{Place::Centre, StrikeStrength::Big}, 0.35},
};

TEST(SoakVerdict, ProbeMustSoundWhereAndAsStrongAsAsked)
{
    struct Case {
        const char* what;
        Probe probe;
        Onset onset;
        bool passes;
    };
    // Against a level of 0.5, a peak of 0.6 (a fifth over) passes and 0.7 (two fifths over) fails.
    // 0.32 fails as Big because it lies 0.02 from Medium's 0.3 but 0.18 from Big's 0.5. A balance
    // of 0.01 counts as left, 0.07 no longer does.
    const Case cases[] = {
        {"as asked", Asked(Place::Left, StrikeStrength::Big), Heard(0.5, 0.01), true},
        {"within the tolerance", Asked(Place::Left, StrikeStrength::Big), Heard(0.6, 0.01), true},
        {"centred", Asked(Place::Centre, StrikeStrength::Big), Heard(0.34, 0.5), true},
        {"on the other side", Asked(Place::Left, StrikeStrength::Big), Heard(0.5, 0.97), false},
        {"not quite hard left", Asked(Place::Left, StrikeStrength::Big), Heard(0.5, 0.07), false},
        {"nearer another strength", Asked(Place::Right, StrikeStrength::Big), Heard(0.32, 0.99), false},
        {"louder than any calibrated", Asked(Place::Right, StrikeStrength::Big), Heard(0.7, 0.99), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> problem = JudgeProbe(c.probe, c.onset, kLevels);
        EXPECT_EQ(!problem, c.passes) << (problem ? problem->toStdString() : "");
    }
}

TEST(SoakVerdict, CalibrationNeedsStrengthsApartAndSidesAlike)
{
    std::map<StrikeKind, std::vector<double>> good;
    // The second strike is a tenth quieter, such as 0.5 and 0.45, which must still count as twins.
    for (const auto& [kind, level] : kLevels)
        good[kind] = {level, level * 0.9};
    const Calibration fine = JudgeCalibration(good);
    EXPECT_TRUE(fine.problems.isEmpty()) << fine.problems.join('\n').toStdString();
    // Exact comparison of doubles holds here because the louder peak is the level itself, copied
    // without arithmetic.
    EXPECT_EQ(fine.levels, kLevels) << "each kind's level is the louder of its two";

    struct Case {
        const char* what;
        StrikeKind kind;
        std::vector<double> peaks;
        const char* problem;
    };
    const Case cases[] = {
        {"one strike far below its twin", {Place::Left, StrikeStrength::Small}, {0.15, 0.1}, "strikes differ"},
        {"medium as loud as big", {Place::Right, StrikeStrength::Medium}, {0.45, 0.45}, "strengths not apart"},
        {"one side louder", {Place::Left, StrikeStrength::Small}, {0.2, 0.2}, "differs between the sides"},
        {"centre as loud as hard left", {Place::Centre, StrikeStrength::Big}, {0.5, 0.5}, "centred strike"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so only its own kind is out of line.
        auto peaks = good;
        peaks[c.kind] = c.peaks;
        const Calibration bad = JudgeCalibration(peaks);
        ASSERT_FALSE(bad.problems.isEmpty());
        // Looks for one phrase in the joined text, since a single change can break several rules:
        // right Medium at 0.45 nears right Big's 0.5 and also leaves left Medium's 0.3 behind.
        EXPECT_TRUE(bad.problems.join('\n').contains(QLatin1String(c.problem)))
            << bad.problems.join('\n').toStdString();
    }
}

// The baseline that must give no problems. Shared memory and dry reports stay unset, and a case
// that needs them fills them in.
SoakFigures Clean()
{
    SoakFigures f;
    f.probes = 10;
    f.memoryAfterWarmUpKiB = 50000;
    f.memoryAtEndKiB = 50000;
    f.lastOnset = 100;
    // Leaves 3.5 s after the last onset. The case that cuts this to 102 leaves 2 s, too little to
    // show that the sound stopped.
    f.captureEnd = 103.5;
    f.tailPeak = 0;
    f.warmUpEndInCapture = 60;
    f.closedWithOk = true;
    f.windowGone = true;
    f.exitStatus = 0;
    f.closeExit = 0.3;
    return f;
}

// Resident memory's growth after the warm-up: in all, and of it shared with the sound server.
std::function<void(SoakFigures&)> Grew(qint64 totalKiB, qint64 sharedKiB)
{
    // Captures by value, as the returned function outlives the parameters. It dereferences the
    // warm-up reading, so that must be set first, as Clean() does.
    return [=](SoakFigures& f) {
        f.memoryAtEndKiB = *f.memoryAfterWarmUpKiB + totalKiB;
        f.sharedAfterWarmUpKiB = 1000;
        f.sharedAtEndKiB = 1000 + sharedKiB;
    };
}

TEST(SoakVerdict, RunFailsOnGrowthLateSoundDropoutsAfterTheWarmUpAndASlowClose)
{
    EXPECT_EQ(JudgeRun(Clean()).Count(), 0) << JudgeRun(Clean()).problems.join('\n').toStdString();

    struct Case {
        const char* what;
        std::function<void(SoakFigures&)> change;
        int problems;
    };
    // Growth is judged in two parts. Of 3072 KiB in all, 2046 shared leaves 1026 of velmiro's own,
    // 2 over the 1024 allowed; 2048 shared leaves exactly 1024 and passes. With 2049 in all and
    // 2049 shared, only the shared bound is broken.
    const Case cases[] = {
        {"grew by exactly 1 MiB", [](SoakFigures& f) { f.memoryAtEndKiB = 50000 + 1024; }, 0},
        {"grew by more", [](SoakFigures& f) { f.memoryAtEndKiB = 50000 + 1025; }, 1},
        {"grew by 1 MiB and 2 KiB more than it shares with the sound server", Grew(1024 + 2048, 2046), 1},
        {"the shared part grew by exactly its most", Grew(1024 + 2048, 2048), 0},
        {"the shared part grew by more", Grew(2049, 2049), 1},
        {"memory never read at the end", [](SoakFigures& f) { f.memoryAtEndKiB.reset(); }, 1},
        {"still sounding at the end", [](SoakFigures& f) { f.tailPeak = 5; }, 1},
        {"a strike just before the capture ended", [](SoakFigures& f) { f.captureEnd = 102; }, 1},
        {"a dropout in the warm-up only",
         [](SoakFigures& f) {
             f.dropouts = {{59.9, 0.003, 0.2, 0.2}};
         },
         0},
        {"25 dropouts after it",
         [](SoakFigures& f) {
             // With no dry reports set, each gap counts as velmiro's own.
             f.dropouts.assign(25, Dropout{61, 0.003, 0.2, 0.2});
         },
         25},
        {"25 dropouts after it in a run that reports them only",
         [](SoakFigures& f) {
             f.dropouts.assign(25, Dropout{61, 0.003, 0.2, 0.2});
             f.dropoutsJudged = false;
         },
         0},
        {"a dropout the control tone shares: the server's",
         [](SoakFigures& f) {
             f.dropouts = {{61, 0.010, 0.2, 0.2}};
             // The control tone's gap need not start at the same moment: 4 ms apart still matches.
             f.serverGaps = {{61.004, 0.003, 0.1, 0.1}};
         },
         0},
        {"velmiro's stream ran dry, as the server said",
         [](SoakFigures& f) {
             f.dropouts = {{61, 0.010, 0.2, 0.2}, {70, 0.010, 0.2, 0.2}};
             // Reports 0.4 s before and 0.45 s after their gaps still match them.
             f.dryReports = std::vector<double>{60.6, 70.45};
         },
         2},
        {"gaps with no word from the server: left out of its mix",
         [](SoakFigures& f) {
             f.dropouts = {{61, 0.010, 0.2, 0.2}, {70, 0.010, 0.2, 0.2}};
             // Here the nearest reports are 0.6 s away, so neither gap is velmiro's. The list must
             // be set, even if nothing in it matches, for silence to clear a gap.
             f.dryReports = std::vector<double>{60.4, 70.6, 90};
         },
         0},
        {"OK took 2.1 s to end it", [](SoakFigures& f) { f.closeExit = 2.1; }, 1},
        {"still running after OK", [](SoakFigures& f) { f.exitStatus.reset(); }, 1},
        {"no probe checked", [](SoakFigures& f) { f.probes = 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoakFigures f = Clean();
        c.change(f);
        const RunVerdict v = JudgeRun(f);
        EXPECT_EQ(v.Count(), c.problems) << v.problems.join('\n').toStdString();
        // The listed problems are capped while Count() is not: 25 dropouts count as 25 but fill at
        // most 20 lines.
        EXPECT_LE(v.problems.size(), 20);
    }
}

TEST(SoakVerdict, LatencyOverTheFirstAndLastFiveMinutes)
{
    SoakFigures f;
    f.played = 1800;
    // 1 ms at the start, 3 ms at the end, one slow probe among the last.
    for (double t = 0; t < 1800; t += 10)
        f.latencies.emplace_back(t, t < 900 ? 1.0 : 3.0);
    // Joins the 30 samples from 1500 to 1790 s as the 31st. One outlier in 31 is under 5 %, so the
    // median and p95 both stay at 3.0.
    f.latencies.emplace_back(1795, 40.0);
    const std::optional<LatencyCreep> creep = Latency(f);
    ASSERT_TRUE(creep);
    EXPECT_EQ(creep->first.count, 30);
    EXPECT_EQ(creep->first.median, 1.0);
    EXPECT_EQ(creep->last.count, 31);
    EXPECT_EQ(creep->last.median, 3.0);
    EXPECT_EQ(creep->last.p95, 3.0);

    // A run shorter than ten minutes: its halves.
    f.played = 120;
    // Halves of 60 s put the probe at 10 s in the first and the one at 70 s in the last;
    // five-minute windows would overlap and mix them.
    f.latencies = {{10, 2.0}, {70, 5.0}};
    ASSERT_TRUE(Latency(f));
    EXPECT_EQ(Latency(f)->first.median, 2.0);
    EXPECT_EQ(Latency(f)->last.median, 5.0);
}

} // namespace
