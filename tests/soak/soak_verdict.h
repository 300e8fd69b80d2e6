// The soak's verdict, apart from the driver that plays and measures: pure functions from what
// was heard and read to the problems found, and the table of figures the run prints.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_analysis.h"
#include "capture_scan.h"
#include "strike_pattern.h"

inline constexpr double kVoiceGone = 2.0;       // seconds after the last strike by which all is silent
inline constexpr int kSilentPeak = 4;           // 16-bit steps: about -78 dBFS
inline constexpr double kLevelTolerance = 1.25; // a probe's peak against its calibrated strength
inline constexpr qint64 kMaxGrowthKiB = 1024;   // resident memory after the warm-up, less the below
// Resident memory shared with the sound server (RssShmem: libpulse's pool of blocks on their way
// to the server) after the warm-up. The pool's pages are touched as blocks are written and kept,
// so it grows to what the most blocks in flight at once need: on the PulseAudio daemon here some
// 0.6 MiB when the buffer first grows to its most after a dropout, 1.2 MiB over a 30-minute soak
// with several such growths. Not a leak, but not to grow without end.
inline constexpr qint64 kMaxSharedGrowthKiB = 2048;
inline constexpr double kCloseLimit = 2.0;      // seconds from OK to the process's exit
// Seconds between a gap in the capture and the server's word that velmiro's stream ran dry
// there: the word comes as the server plays the gap, the capture has it some tens of
// milliseconds later, and the driver reads velmiro's output every 20 ms.
inline constexpr double kReportSlack = 0.5;

using StrikeKind = std::pair<Place, StrikeStrength>;
using Levels = std::map<StrikeKind, double>;

struct Calibration {
    Levels levels; // each kind's peak as played: the louder of its calibration strikes
    QStringList problems;
};
// From the peaks of each kind of strike, struck twice: the same strike alike, the three
// strengths apart and alike on both sides, the centred strike less on each speaker than a
// strike panned to it.
Calibration JudgeCalibration(const std::map<StrikeKind, std::vector<double>>& peaks);

// Nothing when the probe sounded where it was asked and nearest the strength it was asked, within
// kLevelTolerance of its calibrated peak; otherwise what was wrong.
std::optional<QString> JudgeProbe(const Probe& probe, const Onset& onset, const Levels& levels);

// Where the quiet after the last strike is read from, or nothing when the capture ended too
// soon after it to judge.
std::optional<double> TailFrom(double lastOnset, double captureEnd);

// Everything the driver measured over a run.
struct SoakFigures {
    std::uint64_t seed = 0;
    double played = 0; // seconds of striking
    int bursts = 0, clicks = 0;
    double keysHeld = 0;
    int onsets = 0;
    Levels levels;
    int probes = 0, probesAsAsked = 0;

    double warmUp = 0;
    std::optional<qint64> memoryAfterWarmUpKiB, memoryAtEndKiB, memoryPeakAfterWarmUpKiB;
    std::optional<qint64> sharedAfterWarmUpKiB, sharedAtEndKiB; // of it, RssShmem

    std::string server;              // the sound server's name
    std::vector<Dropout> dropouts;   // in the program's sound, in capture time
    std::vector<Dropout> serverGaps; // in the control tone, where the server runs one
    // False: the program's dropouts after the warm-up are counted and listed but fail nothing. For
    // the short run beside other tests, on a machine whose other load is unknown; `make soak`
    // judges them.
    bool dropoutsJudged = true;
    bool controlTone = false;
    // Where, in capture time, the server told velmiro that its stream ran dry (velmiro's
    // --verbose "dropped out"); nothing when velmiro's output could not be read.
    std::optional<std::vector<double>> dryReports;
    double warmUpEndInCapture = 0; // dropouts before it were in the warm-up
    double scannedSeconds = 0;

    // Each timed probe: seconds since the striking began, and the milliseconds from the event
    // that struck (a button let go) to the onset in the sink's capture.
    std::vector<std::pair<double, double>> latencies;
    int buttonProbes = 0; // the probes that could be timed

    double lastOnset = -1; // in capture time; -1 when nothing was heard
    double captureEnd = 0;
    std::optional<int> tailPeak;

    bool closedWithOk = false; // OK was clicked on a running program
    bool windowGone = false;
    std::optional<int> exitStatus;
    double closeGone = 0, closeExit = 0; // seconds from the click
};

// Gaps in velmiro's sound alone (not shared with the control tone) after the warm-up.
struct GapsAfterWarmUp {
    // The program's own dropouts: where velmiro's output was read, those where the server said
    // velmiro's stream ran dry; all of them otherwise.
    std::vector<Dropout> own;
    // The rest: the server left the stream out of its mix with sound queued (PipeWire does, now
    // and then, for one cycle), which a stream's owner can neither cause nor prevent. Counted and
    // listed, not judged. Empty when velmiro's output was not read.
    std::vector<Dropout> leftOut;
};
GapsAfterWarmUp SplitAfterWarmUp(const SoakFigures& f);
// The same from dropouts already split by SplitByServer.
GapsAfterWarmUp SplitAfterWarmUp(const SoakFigures& f, const DropoutsByCause& byCause);

// How much of the resident memory's growth after the warm-up is shared with the sound server;
// 0 when that was not read.
qint64 SharedGrowthKiB(const SoakFigures& f);

// The probes' latency over the first and the last stretch of the striking: five minutes each,
// or half of a shorter run.
struct LatencyWindow {
    double from = 0, to = 0; // seconds since the striking began
    int count = 0;
    double median = 0, p95 = 0;
};
struct LatencyCreep {
    LatencyWindow first, last;
};
std::optional<LatencyCreep> Latency(const SoakFigures& f);

struct RunVerdict {
    QStringList problems;     // in the order found
    QStringList notes;        // dropouts reported but not judged
    int unlistedDropouts = 0; // counted as problems, beyond the first 20 listed
    int Count() const { return int(problems.size()) + unlistedDropouts; }
};
// The run as a whole: the sound at the end, memory after the warm-up, dropouts after the
// warm-up, and OK closing the window promptly.
RunVerdict JudgeRun(const SoakFigures& f);

// The figures as Markdown table rows, with the result from `problems`.
QStringList Table(const SoakFigures& f, int problems);
