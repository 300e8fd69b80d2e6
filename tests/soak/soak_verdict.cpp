/*
 * Turns what a soak run measured into findings: each judge appends a sentence per problem or
 * returns one, and the table lays the same figures out as text. Calibration comes first, because
 * the levels it yields are what a probe's peak is later compared with. The judgement of the whole
 * run and the table both take a filled-in SoakFigures and share the helpers for the dropout split
 * and shared memory growth, so their numbers agree. Nothing here keeps state between calls.
 * Optional figures stand for readings that may not have been obtained, and each use decides what
 * such a gap means.
 */
#include "soak_verdict.h"

#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace {

QString Fixed(double value, int decimals)
{
    // The 'f' format keeps plain decimals, so a very small peak prints as 0.000 and not with an
    // exponent.
    return QString::number(value, 'f', decimals);
}

// Takes KiB, as the memory figures are kept: 1536 gives "1.50 MiB". A negative growth keeps its
// sign.
QString MiB(qint64 kib)
{
    return Fixed(double(kib) / 1024.0, 2) + QStringLiteral(" MiB");
}

} // namespace

Calibration JudgeCalibration(const std::map<StrikeKind, std::vector<double>>& peaks)
{
    Calibration c;
    for (const auto& [key, values] : peaks) {
        // A kind without peaks gets no entry in the levels. It must be skipped here, since the
        // iterators taken below would point at the end of an empty vector and be dereferenced.
        if (values.empty())
            continue;
        // The same strike twice. Once the sink runs with more than a few milliseconds of
        // latency (the output's buffer grows on a machine that stalls), its monitor, which is
        // what is captured, can miss the first milliseconds of a strike that starts from rest:
        // the server rewinds the sink to play it at once, and a monitor does not rewind. The
        // loudest of the two is the strike as played.
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        // Peaks of 0.50 and 0.62 are reported, as 0.62 is above 0.60; 0.50 and 0.58 are not. A
        // single peak is both lowest and highest and passes.
        if (*high > 1.2 * *low)
            c.problems << QStringLiteral("calibration: %1 %2 strikes differ: %3 and %4")
                              .arg(Name(key.first), Name(key.second), Fixed(*low, 3), Fixed(*high, 3));
        // Stored even when the two strikes differed, so that the checks below and the later probes
        // still have a level to work with.
        c.levels[key] = *high;
    }
    // Looks up with find, because operator[] would insert a level of 0 for a missing kind, and
    // JudgeProbe divides by the levels it is given.
    const auto level = [&](Place p, StrikeStrength s) {
        const auto it = c.levels.find({p, s});
        return it == c.levels.end() ? 0.0 : it->second;
    };
    for (Place place : {Place::Left, Place::Right}) {
        const double big = level(place, StrikeStrength::Big), medium = level(place, StrikeStrength::Medium),
                     small = level(place, StrikeStrength::Small);
        // Written as a negation so that a missing big or medium, read as 0, fails as well. Big
        // 0.80, medium 0.60 and small 0.45 pass: 0.80 is above 0.72 and 0.60 above 0.54.
        if (!(big > 1.2 * medium && medium > 1.2 * small))
            c.problems << QStringLiteral("calibration: %1 strengths not apart: big %2, medium %3, small %4")
                              .arg(Name(place), Fixed(big, 3), Fixed(medium, 3), Fixed(small, 3));
    }
    for (StrikeStrength s : {StrikeStrength::Big, StrikeStrength::Medium, StrikeStrength::Small}) {
        // A kind calibrated on one side only shows up here: its missing twin reads as 0, and any
        // positive level exceeds 1.2 times that.
        const double l = level(Place::Left, s), r = level(Place::Right, s);
        // Both sides' strikes may have been captured short (above), so they get the same leeway.
        if (std::max(l, r) > 1.2 * std::min(l, r))
            c.problems << QStringLiteral("calibration: %1 differs between the sides: %2 and %3")
                              .arg(Name(s), Fixed(l, 3), Fixed(r, 3));
    }
    // Centred, the full strike is shared between both speakers: less on each than hard to one side.
    if (!(level(Place::Centre, StrikeStrength::Big) < 0.9 * level(Place::Left, StrikeStrength::Big)))
        c.problems << QStringLiteral(
            "calibration: the centred strike is as loud on one speaker as a strike panned to it");
    return c;
}

std::optional<QString> JudgeProbe(const Probe& probe, const Onset& onset, const Levels& levels)
{
    // The side is settled first, since the strengths below are compared only with levels
    // calibrated for the probe's own place.
    if (HeardPlace(onset) != probe.place)
        return QStringLiteral("%1 sounded at balance %2 (0 left, 1 right)")
            .arg(probe.What(), Fixed(onset.Balance(), 2));
    std::optional<StrikeStrength> nearest;
    double distance = 0;
    for (const auto& [key, level] : levels) {
        if (key.first != probe.place)
            continue;
        // The logarithm measures distance as a ratio, so 1.2 times too loud is as far off as 1.2
        // times too quiet. A peak of 0.48 lies 0.18 from a level of 0.40 and 0.51 from one of
        // 0.80, so 0.40 is the nearest.
        const double d = std::fabs(std::log(onset.peak / level));
        if (!nearest || d < distance) {
            nearest = key.second;
            distance = d;
        }
    }
    // Both tests are needed. With big at 0.60 and medium at 0.48, a peak of 0.50 is within
    // tolerance of big yet nearer to medium, so a big probe fails. Where a place has a single
    // level, that level is the nearest whatever the peak, and only the tolerance can reject. With
    // no level for the place, nearest stays empty and differs from the strength asked.
    if (nearest != probe.strength || distance > std::log(kLevelTolerance)) {
        const auto calibrated = levels.find({probe.place, probe.strength});
        return QStringLiteral("%1 sounded with peak %2, against %3 calibrated for it")
            .arg(probe.What(), Fixed(onset.peak, 3),
                 calibrated == levels.end() ? QStringLiteral("nothing") : Fixed(calibrated->second, 3));
    }
    return std::nullopt;
}

std::optional<double> TailFrom(double lastOnset, double captureEnd)
{
    // Asks for half a second of capture beyond the point where voices must be gone, so there is
    // something to measure. With the last onset at 100 s, a capture ending at 102.4 s gives
    // nothing, while one ending at 103 s is read from 102 s.
    if (captureEnd - lastOnset < kVoiceGone + 0.5)
        return std::nullopt;
    return lastOnset + kVoiceGone;
}

GapsAfterWarmUp SplitAfterWarmUp(const SoakFigures& f)
{
    // Gaps that SplitByServer puts down to the server are already out before the warm-up and the
    // reports are considered.
    return SplitAfterWarmUp(f, SplitByServer(f.dropouts, f.serverGaps));
}

GapsAfterWarmUp SplitAfterWarmUp(const SoakFigures& f, const DropoutsByCause& byCause)
{
    GapsAfterWarmUp split;
    for (const Dropout& d : byCause.own) {
        // A dropout exactly at the warm-up's end counts as after it. The table's warm-up row uses
        // the same strict comparison, so no dropout falls in both or in neither.
        if (d.time < f.warmUpEndInCapture)
            continue;
        // Without readable output every gap is held against the program; with output read but no
        // report in it, every gap is left out. A gap at 40.00 s lasting 0.02 s is matched by a
        // report between 39.50 s and 40.52 s.
        const bool dry = !f.dryReports || std::any_of(f.dryReports->begin(), f.dryReports->end(), [&](double t) {
            return t > d.time - kReportSlack && t < d.time + d.length + kReportSlack;
        });
        (dry ? split.own : split.leftOut).push_back(d);
    }
    return split;
}

qint64 SharedGrowthKiB(const SoakFigures& f)
{
    // Needs both readings. The result is negative when the shared part shrank, and JudgeRun then
    // adds that amount to the program's own growth.
    return f.sharedAfterWarmUpKiB && f.sharedAtEndKiB ? *f.sharedAtEndKiB - *f.sharedAfterWarmUpKiB : 0;
}

std::optional<LatencyCreep> Latency(const SoakFigures& f)
{
    if (f.latencies.empty() || f.played <= 0)
        return std::nullopt;
    // Half the run at most, so the two windows never overlap: 1800 s of striking compares the
    // first 300 s with the last 300 s, 400 s compares its halves.
    const double span = std::min(300.0, f.played / 2);
    const auto window = [&](double from, double to) {
        LatencyWindow w{from, to, 0, 0, 0};
        std::vector<double> ms;
        for (const auto& [t, latency] : f.latencies)
            if (t >= from && t < to)
                ms.push_back(latency);
        w.count = int(ms.size());
        // The 0 for an empty window is a placeholder; count tells it from a measured value, and
        // the table checks count before printing.
        w.median = Median(ms).value_or(0);
        w.p95 = Percentile(ms, 95).value_or(0);
        return w;
    };
    // The extra second keeps a probe timed at the very end of the striking, or just past it,
    // inside the last window.
    return LatencyCreep{window(0, span), window(f.played - span, f.played + 1)};
}

RunVerdict JudgeRun(const SoakFigures& f)
{
    RunVerdict v;
    // A negative onset means nothing was heard, so there is no last strike to measure a tail from.
    if (f.lastOnset >= 0) {
        if (!TailFrom(f.lastOnset, f.captureEnd))
            v.problems << QStringLiteral(
                              "a strike was heard %1 s before the capture ended, none should come after the last probe")
                              .arg(Fixed(f.captureEnd - f.lastOnset, 2));
        // The limit itself passes: a peak of 4 is silent, 5 is not.
        if (f.tailPeak && *f.tailPeak > kSilentPeak)
            v.problems << QStringLiteral("still sounding %1 s after the last strike: peak %2 of 32768")
                              .arg(kVoiceGone)
                              .arg(*f.tailPeak);
    }
    if (f.memoryAfterWarmUpKiB && f.memoryAtEndKiB) {
        const qint64 shared = SharedGrowthKiB(f);
        // Shared growth is taken out so that each part meets its own limit. Growth of 3000 KiB
        // with 2000 shared leaves 1000, and both pass; if the shared figure was not read, all 3000
        // count as the program's own and fail.
        const qint64 own = *f.memoryAtEndKiB - *f.memoryAfterWarmUpKiB - shared;
        if (own > kMaxGrowthKiB)
            v.problems << QStringLiteral("resident memory grew by %1 after the warm-up, not counting what is shared "
                                         "with the sound server")
                              .arg(MiB(own));
        if (shared > kMaxSharedGrowthKiB)
            v.problems << QStringLiteral("resident memory shared with the sound server grew by %1 after the warm-up")
                              .arg(MiB(shared));
    } else {
        // An unreadable figure is a problem in itself; otherwise a run whose memory was never
        // measured would pass this check.
        v.problems << QStringLiteral("resident memory could not be read at the warm-up's end and at the end");
    }
    // Every dropout after the warm-up counts; the first 20 are listed. In the warm-up the audio
    // output may still be finding the buffer this machine needs (it grows after a dropout), as
    // the program's memory may still be settling: those are reported, not failed.
    const GapsAfterWarmUp gaps = SplitAfterWarmUp(f);
    const std::vector<Dropout>& dropouts = gaps.own;
    for (std::size_t i = 0; i < dropouts.size(); ++i) {
        const Dropout& d = dropouts[i];
        const QString what =
            QStringLiteral("dropout at %1 s of the capture: %2 ms of digital silence between peaks of %3 and %4")
                .arg(Fixed(d.time, 3), Fixed(d.length * 1000, 1), Fixed(d.before, 3), Fixed(d.after, 3));
        // Unjudged dropouts past the twentieth leave no note and do not enter the verdict's count;
        // the table's total still includes them.
        if (!f.dropoutsJudged) {
            if (i < 20)
                v.notes << QStringLiteral("not judged: ") + what;
        } else if (i < 20) {
            v.problems << what;
        } else {
            // Keeps the count right without flooding the list: 23 judged dropouts give 20
            // sentences and 3 here, which Count() adds together.
            ++v.unlistedDropouts;
        }
    }
    const std::vector<Dropout>& leftOut = gaps.leftOut;
    for (std::size_t i = 0; i < leftOut.size() && i < 20; ++i)
        v.notes << QStringLiteral("the server's: at %1 s of the capture, %2 ms of digital silence in velmiro's sound "
                                  "alone, with no word that its stream ran dry")
                       .arg(Fixed(leftOut[i].time, 3), Fixed(leftOut[i].length * 1000, 1));
    // Without a probe nothing has shown that strikes kept their side and strength, so an otherwise
    // quiet run must not pass.
    if (f.probes == 0)
        v.problems << QStringLiteral("no probe strike was checked");
    if (f.closedWithOk) {
        if (!f.windowGone)
            v.problems << QStringLiteral("the window stayed 5 s after OK was clicked");
        // The chain reports one exit problem at most, and the missing status has to be tested
        // first because the next branch dereferences it. A nonzero status takes precedence over a
        // slow exit.
        if (!f.exitStatus)
            v.problems << QStringLiteral("velmiro still ran 5 s after OK was clicked");
        else if (*f.exitStatus != 0)
            v.problems << QStringLiteral("velmiro exited with status %1 after OK").arg(*f.exitStatus);
        else if (f.closeExit > kCloseLimit)
            v.problems << QStringLiteral("velmiro took %1 s to exit after OK").arg(Fixed(f.closeExit, 2));
    }
    return v;
}

// `problems` comes from the caller and decides only the result row; nothing is judged again here.
// The order of the calls is the order of the rows, with the heading and its separator first.
QStringList Table(const SoakFigures& f, int problems)
{
    QStringList rows;
    const auto line = [&](const QString& figure, const QString& value) {
        rows << QStringLiteral("| %1 | %2 |").arg(figure, value);
    };
    // Held keys count one strike per 100 ms tick, however many are down: 300 clicks and 12.34 s
    // held make 300 + 123 = 423.
    const int asked = f.clicks + int(std::lround(f.keysHeld * 10));
    line(QStringLiteral("figure"), QStringLiteral("value"));
    line(QStringLiteral("---"), QStringLiteral("---"));
    line(QStringLiteral("seed"), QString::number(f.seed));
    line(QStringLiteral("striking"), QStringLiteral("%1 s, %2 bursts").arg(Fixed(f.played, 1)).arg(f.bursts));
    if (f.played > 0)
        line(QStringLiteral("strikes asked"),
             QStringLiteral("%1, %2 a second (%3 clicks, %4 s of held keys at one strike a tick)")
                 .arg(asked)
                 .arg(Fixed(asked / f.played, 1))
                 .arg(f.clicks)
                 .arg(Fixed(f.keysHeld, 1)));
    line(QStringLiteral("onsets heard (strikes closer than 60 ms count once)"), QString::number(f.onsets));
    QStringList levels;
    for (const auto& [key, level] : f.levels)
        levels << QStringLiteral("%1 %2 %3").arg(Name(key.first), Name(key.second), Fixed(level, 3));
    line(QStringLiteral("calibrated peaks"), levels.join(QStringLiteral(", ")));
    line(QStringLiteral("probe strikes checked for side and strength"),
         QStringLiteral("%1, %2 as asked").arg(f.probes).arg(f.probesAsAsked));
    line(QStringLiteral("VmRSS after the warm-up (%1 s)").arg(Fixed(f.warmUp, 0)),
         f.memoryAfterWarmUpKiB ? MiB(*f.memoryAfterWarmUpKiB) : QStringLiteral("not read"));
    if (f.memoryAtEndKiB) {
        const qint64 growth = f.memoryAfterWarmUpKiB ? *f.memoryAtEndKiB - *f.memoryAfterWarmUpKiB : 0;
        line(QStringLiteral("VmRSS at the end"), QStringLiteral("%1 (%2%3 KiB; highest after the warm-up %4)")
                                                     .arg(MiB(*f.memoryAtEndKiB))
                                                     .arg(growth >= 0 && f.memoryAfterWarmUpKiB ? "+" : "")
                                                     .arg(growth)
                                                     .arg(MiB(f.memoryPeakAfterWarmUpKiB.value_or(0))));
        if (f.sharedAfterWarmUpKiB && f.sharedAtEndKiB)
            line(QStringLiteral("of it shared with the sound server (RssShmem), after the warm-up and at the end"),
                 QStringLiteral("%1, %2 (%3 KiB)")
                     .arg(MiB(*f.sharedAfterWarmUpKiB), MiB(*f.sharedAtEndKiB))
                     .arg(SharedGrowthKiB(f)));
    }
    line(QStringLiteral("sound server"),
         QString::fromStdString(f.server) +
             (f.controlTone ? QStringLiteral(", with the control tone on the rear pair") : QString()));
    // Split once and handed on, so the rows for the warm-up, for the program and for the server
    // all rest on the same division.
    const DropoutsByCause byCause = SplitByServer(f.dropouts, f.serverGaps);
    const GapsAfterWarmUp gaps = SplitAfterWarmUp(f, byCause);
    const std::size_t counted = gaps.own.size();
    line(QStringLiteral("dropouts (2 ms or more of digital silence inside a strike) in the warm-up, velmiro's own"),
         QString::number(std::count_if(byCause.own.begin(), byCause.own.end(),
                                       [&](const Dropout& d) { return d.time < f.warmUpEndInCapture; })));
    line(QStringLiteral("velmiro's own dropouts after the warm-up"),
         QStringLiteral("%1 in %2 s of capture (%3 a minute)")
             .arg(counted)
             .arg(Fixed(f.scannedSeconds, 1))
             .arg(Fixed(f.scannedSeconds > 0 ? 60.0 * double(counted) / f.scannedSeconds : 0.0, 1)) +
             (f.dropoutsJudged ? QString() : QStringLiteral(", reported, not judged (SOAK_DROPOUTS=report)")));
    if (f.dryReports) {
        // Starts earlier by the slack used for matching: with the warm-up ending at 60.0 s, a
        // report at 59.7 s can belong to a gap at 60.1 s and is counted.
        const auto after = std::count_if(f.dryReports->begin(), f.dryReports->end(),
                                         [&](double t) { return t >= f.warmUpEndInCapture - kReportSlack; });
        line(QStringLiteral("the server's word that velmiro's stream ran dry, after the warm-up"), QString::number(after));
        line(QStringLiteral("gaps in velmiro's sound alone after the warm-up with no such word (the server left the "
                            "stream out of its mix with sound queued: the server's, not judged)"),
             QString::number(gaps.leftOut.size()));
    }
    if (f.controlTone)
        line(QStringLiteral("the server's gaps (in the control tone; shared by velmiro's sound %1 times)")
                 .arg(byCause.servers.size()),
             QStringLiteral("%1 (%2 a minute)")
                 .arg(f.serverGaps.size())
                 .arg(Fixed(f.scannedSeconds > 0 ? 60.0 * double(f.serverGaps.size()) / f.scannedSeconds : 0.0, 1)));
    line(QStringLiteral("button probes timed from their release"),
         QStringLiteral("%1 of %2").arg(f.latencies.size()).arg(f.buttonProbes));
    if (const std::optional<LatencyCreep> latency = Latency(f))
        for (const LatencyWindow* w : {&latency->first, &latency->last})
            line(QStringLiteral("probe latency, button let go → onset, %1 to %2 s: median / 95th percentile")
                     .arg(Fixed(w->from, 0), Fixed(std::min(w->to, f.played), 0)),
                 w->count ? QStringLiteral("%1 / %2 ms (n=%3)").arg(Fixed(w->median, 1), Fixed(w->p95, 1)).arg(w->count)
                          : QStringLiteral("no probe timed"));
    if (f.tailPeak)
        line(QStringLiteral("peak from %1 s after the last strike").arg(kVoiceGone),
             *f.tailPeak == 0 ? QStringLiteral("0 (digital silence)") : QStringLiteral("%1 of 32768").arg(*f.tailPeak));
    if (f.exitStatus)
        line(QStringLiteral("OK clicked: window gone, process exited"),
             QStringLiteral("%1 s, %2 s, status %3")
                 .arg(Fixed(f.closeGone, 2), Fixed(f.closeExit, 2))
                 .arg(*f.exitStatus));
    line(QStringLiteral("result"),
         problems == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL (%1 problems)").arg(problems));
    return rows;
}
