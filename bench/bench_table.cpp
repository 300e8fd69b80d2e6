// Reads the run's CSV (bench_csv.h) and prints the one Markdown table of the benchmarks: each
// figure as minimum / median / maximum over its runs, the peer's beside it where the peer has
// the figure, the ratio of the medians, the goal and whether the median meets it. A missed goal
// is reported, never an error: the exit status only says whether the CSV could be read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/statistics.h"

namespace {

// A CSV row cut down to what the lookups need: three texts that together form the key, and the
// value. The run number and the unit are dropped on reading, so repeated runs become several
// samples with the same key, which Values gathers again and the row builders reduce to a median or
// a spread.
struct Sample {
    std::string figure, subject, condition;
    double value = 0;
};

// Filled by main before the first row is printed and read through Values from then on. Rows come
// out in the order the code asks for them, so the order of samples in the file does not matter.
std::vector<Sample> g_samples;

// The key must match exactly in all three parts, so a condition spelt differently from the one
// recorded gives an empty list rather than an error, and its row shows a dash or is left out.
std::vector<double> Values(const std::string& figure, const std::string& subject, const std::string& condition)
{
    std::vector<double> v;
    for (const Sample& s : g_samples)
        if (s.figure == figure && s.subject == subject && s.condition == condition)
            v.push_back(s.value);
    // Cell takes the first and last elements as minimum and maximum, so the ascending order is
    // part of what this function promises.
    std::sort(v.begin(), v.end());
    return v;
}

// Reduces the runs of a figure to their median. Callers also use it as a presence test, where
// having a value at all is the answer and its size is ignored.
std::optional<double> One(const std::string& figure, const std::string& subject, const std::string& condition)
{
    return Median(Values(figure, subject, condition));
}

std::string Fixed(double v, int decimals)
{
    char b[64];
    // The precision is passed as an argument through the star in the format. The text is rounded
    // but the verdicts use the unrounded numbers, so a ratio of 0.504 prints as 0.50 and still
    // misses a limit of 0.5.
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// Expects a sorted list, as Values returns. With no decimals, 1, 2 and 4 become "1 / **2** / 4
// (n=3)", while a single sample is printed bare, since a spread of one run would say nothing.
std::string Cell(const std::vector<double>& v, int decimals)
{
    // This has to come first: front, back and the dereferenced median below need at least one
    // sample.
    if (v.empty())
        return "—";
    if (v.size() == 1)
        return Fixed(v[0], decimals);
    return Fixed(v.front(), decimals) + " / **" + Fixed(*Median(v), decimals) + "** / " + Fixed(v.back(), decimals) +
           " (n=" + std::to_string(v.size()) + ")";
}

// Unknown and None differ: Unknown is a goal that could not be judged because a number is missing,
// None is a row without a goal. The first prints "not measured", the second leaves the column
// blank.
enum class Met { Yes, No, Unknown, None };

const char* MetText(Met m)
{
    switch (m) {
    case Met::Yes:
        return "met";
    case Met::No:
        return "**not met**";
    case Met::Unknown:
        return "not measured";
    default:
        return "";
    }
}

// The limit itself passes. A missing value or limit gives Unknown rather than No, so a benchmark
// that did not run is not shown as a missed goal.
Met AtMost(std::optional<double> value, std::optional<double> limit)
{
    if (!value || !limit)
        return Met::Unknown;
    return *value <= *limit ? Met::Yes : Met::No;
}

// Writes the six columns that main's table header announces, so the two must change together. The
// texts go out as they are: a vertical bar inside one would split its cell.
void Line(const std::string& figure, const std::string& ours, const std::string& peer, const std::string& ratio,
          const std::string& goal, Met met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", figure.c_str(), ours.c_str(), peer.c_str(), ratio.c_str(),
                goal.c_str(), MetText(met));
}

std::string Ratio(std::optional<double> ours, std::optional<double> peer)
{
    // A peer median of zero is treated like a missing one, which keeps the division from producing
    // infinity in the table.
    if (!ours || !peer || *peer == 0)
        return "—";
    return Fixed(*ours / *peer, 2);
}

// A figure both programs have: ours, the peer's, their ratio, and a goal on the ratio or on ours.
// The peer is vmpk unless another is named (the floor).
void Compared(const std::string& label, const std::string& figure, const std::string& condition, int decimals,
              const std::string& goal, std::optional<double> maxRatio, std::optional<double> maxOurs,
              const std::string& peerCondition = "", const std::string& peerSubject = "vmpk")
{
    const std::vector<double> ours = Values(figure, "velmiro", condition);
    const std::vector<double> peer = Values(figure, peerSubject, peerCondition.empty() ? condition : peerCondition);
    // A limit on the ratio takes precedence: maxOurs is looked at only when maxRatio is absent,
    // and with neither the verdict stays blank. For example, medians of 400 and 1000 give 0.4,
    // which meets a maxRatio of 0.5. Without samples on either side, or with a peer median of
    // zero, the ratio is absent and the verdict becomes "not measured".
    Met met = Met::None;
    if (maxRatio)
        met = AtMost(Median(ours) && Median(peer) && *Median(peer) > 0
                         ? std::optional<double>(*Median(ours) / *Median(peer))
                         : std::nullopt,
                     maxRatio);
    else if (maxOurs)
        met = AtMost(Median(ours), maxOurs);
    // The peer's cell and the ratio are filled in even when the goal is on our own figure, so the
    // comparison stays visible where it is not judged.
    Line(label, Cell(ours, decimals), Cell(peer, decimals), Ratio(Median(ours), Median(peer)), goal, met);
}

// "; **3 lost**" where strikes were lost, else nothing.
std::string Lost(std::optional<double> lost, const char* word)
{
    // A missing count and a count of zero both give an empty text, so callers append the result to
    // a cell without testing it first.
    return lost && *lost > 0 ? "; **" + Fixed(*lost, 0) + " " + word + "**" : "";
}

// A latency judged against one period and a millisecond; any strike lost fails it.
struct PeriodGoal {
    std::string text;
    Met met;
};
PeriodGoal WithinAPeriod(const std::string& judged, std::optional<double> value, std::optional<double> periodMs,
                         std::optional<double> lost)
{
    // The limit follows the period measured in the same run: a period of 4 ms gives 5 ms, printed
    // as "= 5.00 ms". Without a period there is no limit, the goal text stays empty and the
    // verdict is Unknown unless strikes were lost.
    const std::optional<double> limit = periodMs ? std::optional<double>(*periodMs + 1) : std::nullopt;
    return {limit ? judged + "≤ 1 period + 1 ms = " + Fixed(*limit, 2) + " ms" : "",
            lost && *lost > 0 ? Met::No : AtMost(value, limit)};
}

// Changes the label only. The samples are still looked up under the short name, and a name not
// listed here is shown unchanged.
std::string BackEndName(const std::string& b)
{
    if (b == "pulseaudio")
        return "PulseAudio";
    if (b == "alsa")
        return "ALSA";
    if (b == "jack")
        return "JACK";
    if (b == "file")
        return "file (WAV, paced like a device)";
    return b;
}

// Prints the rows of one back end, whose short name begins the conditions looked up here. Rows
// without samples are mostly left out rather than shown empty, so a partial run gives a shorter
// table.
void BackEnd(const std::string& b)
{
    const std::string name = BackEndName(b);
    // Having such a sample is the signal, whatever its value. One row then says so and the rest
    // are skipped.
    if (One("backend_unavailable", "velmiro", b)) {
        Line("In process, " + name, "not available here", "", "", "", Met::None);
        return;
    }
    const std::optional<double> latency = One("latency_configured_ms", "velmiro", b);
    const std::optional<double> periodMs = One("period_ms", "velmiro", b);
    // The configured latency doubles as the sign that this back end was measured: without it none
    // of its rows are printed, even if other samples exist.
    if (!latency)
        return;
    const std::optional<double> frames = One("period_frames", "velmiro", b);
    const std::optional<double> periods = One("periods", "velmiro", b);
    // Shown only when both numbers are known, for example " (192 frames × 2)"; otherwise the label
    // goes without it.
    std::string detail = frames && periods ? " (" + Fixed(*frames, 0) + " frames × " + Fixed(*periods, 0) + ")" : "";
    // The 6 ms goal applies to these two alone. The others show their configured latency with no
    // goal and a blank verdict.
    const bool limited = b == "jack" || b == "alsa";
    Line("Configured output latency, " + name + detail + ", ms", Fixed(*latency, 2), "", "", limited ? "≤ 6 ms" : "",
         limited ? AtMost(latency, 6.0) : Met::None);
    // These words are also the second half of the condition in the CSV, as in "jack from rest", so
    // rewording one for the table would lose its samples.
    for (const char* scenario : {"from rest", "from silence", "just after wake", "while playing"}) {
        const std::string condition = b + " " + scenario;
        const std::vector<double> ms = Values("inproc_strike_ms", "velmiro", condition);
        const std::optional<double> lost = One("inproc_strikes_lost", "velmiro", condition);
        // Either kind of sample is enough for a row. If every strike was lost there are no times,
        // but the lost count still brings up a row with a dash and a failed goal.
        if (ms.empty() && !lost)
            continue;
        std::string cell = Cell(ms, 2);
        if (const std::optional<double> p = Median(Values("inproc_strike_periods", "velmiro", condition)))
            cell += "; median " + Fixed(*p, 2) + " periods";
        cell += Lost(lost, "lost");
        // Judges the median against the back end's own period, so a larger configured period
        // allows a proportionally later sound.
        const PeriodGoal goal = WithinAPeriod("", Median(ms), periodMs, lost);
        Line("In process, " + name + ", " + scenario + ": Send → first sound handed to the device, ms", cell, "", "",
             goal.text, goal.met);
    }
    // On JACK beside an empty client, in two rounds measured side by side, the one first in the
    // server's order and then the other ("jack": first, as velmiro stands when it plays alone;
    // "jack second": behind the other). Each row compares the two in the same place.
    const std::string floor = "empty JACK client";
    const std::vector<double> idle = Values("inproc_idle_cpu_pct", "velmiro", b);
    const std::vector<double> floorIdle = Values("inproc_idle_cpu_pct", floor, b);
    // The longer label, the floor's cell and the ratio appear only when an empty client was
    // measured too. The goal is on our own median; since AtMost accepts equality, 0.999 stands for
    // "less than 1". A median of 0.996 prints as 1.00 and still meets it.
    if (!idle.empty())
        Line("In process, " + name + ", idle CPU, % of a core" +
                 (floorIdle.empty() ? ""
                                    : " (first in the server's order, as when it plays alone; beside it an empty "
                                      "JACK client that writes silence, also first, in the other round)"),
             Cell(idle, 2), floorIdle.empty() ? "" : Cell(floorIdle, 2),
             floorIdle.empty() ? "" : Ratio(Median(idle), Median(floorIdle)), "< 1 %", AtMost(Median(idle), 0.999));
    // The word " second" is part of the condition, which keeps this round's samples apart from
    // those above. The row has no goal: it is there for the comparison.
    const std::vector<double> second = Values("inproc_idle_cpu_pct", "velmiro", b + " second");
    const std::vector<double> floorSecond = Values("inproc_idle_cpu_pct", floor, b + " second");
    if (!second.empty())
        Line("— the same, each second in the server's order, behind the other", Cell(second, 2), Cell(floorSecond, 2),
             Ratio(Median(second), Median(floorSecond)), "", Met::None);
    const std::vector<double> wakeUps = Values("inproc_idle_wakeups_per_s", "velmiro", b);
    // Whether the floor has a cell is decided by its idle CPU samples, not its wake-ups. If it has
    // the former without the latter, the cell shows a dash.
    if (!wakeUps.empty())
        Line("In process, " + name + ", idle wake-ups per second (voluntary context switches, all threads)",
             Cell(wakeUps, 0), floorIdle.empty() ? "" : Cell(Values("inproc_idle_wakeups_per_s", floor, b), 0), "", "",
             Met::None);
    const std::optional<double> playing = One("underruns_per_min", "velmiro", b + " playing");
    const std::optional<double> loaded = One("underruns_per_min", "velmiro", b + " full CPU load");
    // Both medians share one cell, so the row needs both; one alone prints nothing.
    if (playing && loaded)
        Line("In process, " + name + ", " + (b == "jack" ? "server xruns" : "underruns") +
                 " per minute: playing / both cores busy",
             Fixed(*playing, 1) + " / " + Fixed(*loaded, 1), "", "", "", Met::None);
}

std::optional<double> P95(const std::vector<double>& v)
{
    return Percentile(v, 95);
}

// Adds up counts over the runs, where a median would hide a loss that happened in a few of them.
// An empty list gives 0.
double Sum(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum;
}

// The strike end to end from the event that strikes, in each state, on every way: velmiro beside
// the floor of that way and vmpk where it plays there (desktop_probe states; bench/run states).
void StateTable()
{
    // The first text of each pair is the start of the condition in the CSV and the second is what
    // the reader sees. The checks further down compare the first one by name, so renaming it there
    // would silently drop that way's extra goals.
    const std::pair<const char*, const char*> ways[] = {
        {"pulse-daemon", "PulseAudio daemon"},
        {"pipewire-native", "PipeWire, its own protocol (velmiro's default there)"},
        {"pipewire-pulse", "PipeWire, through pipewire-pulse"},
        {"pipewire-jack", "PipeWire, through pw-jack"},
        {"pipewire-alsa", "PipeWire, through the pipewire-alsa plug-in"},
        {"jack", "JACK (jackd, dummy driver)"},
    };
    const std::pair<const char*, const char*> states[] = {
        {"rest", "from rest"},
        {"sounding", "still sounding a strike"},
        {"busy", "20 strikes a second"},
        {"dropout", "just after a dropout"},
        {"quiet", "after 12 s of quiet"},
    };
    // The "rest" samples decide whether the table is printed at all: if no way has any for
    // velmiro, samples of the other states do not bring it up.
    bool any = false;
    for (const auto& [way, wayName] : ways)
        any = any || !Values("event_strike_ms", "velmiro", std::string(way) + " rest").empty();
    if (!any)
        return;
    std::printf("\n| Way | State | velmiro: min / **median** / max (n); 95th percentile, ms | the floor: **median**; "
                "95th percentile, ms | vmpk: **median**, ms | velmiro − floor, medians, ms | Goal | |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& [way, wayName] : ways) {
        for (const auto& [state, stateName] : states) {
            const std::string condition = std::string(way) + " " + state;
            const std::vector<double> ours = Values("event_strike_ms", "velmiro", condition);
            const std::vector<double> floor = Values("event_strike_ms", "floor", condition);
            // One side is enough for a row. With the floor alone, our cell is a dash and the
            // verdict "not measured".
            if (ours.empty() && floor.empty())
                continue;
            // vmpk's notes sound on both sides, so only its strikes from rest are timed.
            const std::vector<double> vmpk =
                std::string(state) == "rest" ? Values("e2e_strike_ms", "vmpk", std::string(way) + " after 2 s of quiet")
                                             : std::vector<double>{};
            std::string cell = Cell(ours, 1);
            if (const std::optional<double> p = P95(ours))
                cell += "; " + Fixed(*p, 1);
            // The summed count is added to the cell's text; the verdict is worked out from the
            // times of the strikes that were heard.
            if (const double lost = Sum(Values("event_strikes_lost", "velmiro", condition)); lost > 0)
                cell += "; **" + Fixed(lost, 0) + " not heard**";
            const std::optional<double> m = Median(ours), f = Median(floor);
            // The 95th percentile is dereferenced only on the branch where the floor has a median,
            // and so has samples.
            std::string floorCell = f ? "**" + Fixed(*f, 1) + "**; " + Fixed(*P95(floor), 1) : "—";
            // The goals: within 1 ms of the floor; at most 10 ms, 95 % within 15 ms, where the
            // floor leaves room for it; on the PulseAudio daemon at most 5 ms.
            std::string goal = "≤ floor + 1 ms";
            // The starting verdict, which the later goals can only lower. With a floor of 8.2 ms,
            // 9.0 passes and 9.3 does not.
            Met met = AtMost(m, f ? std::optional<double>(*f + 1) : std::nullopt);
            if (std::string(state) == "quiet") {
                // velmiro alone, beside its strikes from rest: what its output's deeper rest costs.
                std::printf("| %s | %s | %s | — | — | — | (the cost of the deeper rest) |  |\n", wayName, stateName,
                            cell.c_str());
                // Leaves before the goals below are applied, so the verdict just computed is not
                // printed for this state.
                continue;
            }
            // Floors up to 9 ms get the fixed limits as well. At 9.5 ms the first goal already
            // allows 10.5, so a 10 ms limit would demand more than the floor goal does, and the
            // row says why it is left out.
            if (f && *f + 1 <= 10) {
                goal += "; ≤ 10 ms, p95 ≤ 15 ms";
                // Only a Yes is turned into No, so Unknown stays "not measured" and an earlier No
                // stays. A median of 8 ms with a 95th percentile of 16 therefore fails although it
                // may be within 1 ms of the floor.
                if (met == Met::Yes && (AtMost(m, 10.0) != Met::Yes || AtMost(P95(ours), 15.0) != Met::Yes))
                    met = Met::No;
            } else if (f) {
                goal += " (the floor is above 10 ms)";
            }
            // This limit holds whatever the floor is. With a floor of 4.5 ms the first goal allows
            // 5.5, but a median of 5.2 fails here.
            if (std::string(way) == "pulse-daemon") {
                goal += "; ≤ 5 ms";
                if (met == Met::Yes && AtMost(m, 5.0) != Met::Yes)
                    met = Met::No;
            } else if (std::string(way) == "pipewire-native") {
                goal += "; ≤ 5 ms, p95 ≤ 8 ms";
                if (met == Met::Yes && (AtMost(m, 5.0) != Met::Yes || AtMost(P95(ours), 8.0) != Met::Yes))
                    met = Met::No;
            }
            // The difference is ours minus the floor, so a negative number means velmiro was
            // quicker. The temporary strings behind the c_str calls live until the end of this
            // statement, which is long enough for printf.
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", wayName, stateName, cell.c_str(),
                        floorCell.c_str(), vmpk.empty() ? "—" : Fixed(*Median(vmpk), 1).c_str(),
                        m && f ? Fixed(*m - *f, 1).c_str() : "—", goal.c_str(), MetText(met));
        }
    }
}

} // namespace

// Reads all samples first and prints afterwards, as a row may need figures from anywhere in the
// file. The exit status is 2 for a missing argument, 1 for a file that cannot be opened and 0
// otherwise, whatever the verdicts.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_table SAMPLES.csv [TITLE]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "bench_table: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        // A plain split at commas is enough because BenchCsv replaces commas inside its fields. An
        // empty field in the middle is kept as an empty text, so a sample without a condition
        // still has its value in the fifth place.
        while (std::getline(ss, item, ','))
            f.push_back(item);
        // Skips blank or cut-off lines and a header line. Five fields suffice because the unit is
        // not used, and a line whose unit is empty splits into just five.
        if (f.size() < 5 || f[0] == "figure")
            continue;
        // Field 3, the run number, is passed over. Text that is not a number becomes 0 through
        // atof and would count as a sample.
        g_samples.push_back({f[0], f[1], f[2], std::atof(f[4].c_str())});
    }
    if (argc > 2)
        std::printf("%s\n\n", argv[2]);

    std::printf("| Figure | velmiro: min / **median** / max | vmpk (or the floor where named): min / **median** / max "
                "| ratio of medians | Goal | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // These two names are conditions in the CSV as well as parts of the labels, so they must match
    // what the benchmarks record.
    const std::string big = "FluidR3_GM";
    const std::string small = "TimGM6mb";
    Compared("Start-up, exec → main window mapped with its caption, " + big + ", ms", "startup_ms", big, 0,
             "≤ ½ of vmpk", 0.5, std::nullopt);
    Compared("Start-up, " + small + " (velmiro only), ms", "startup_ms", small, 0, "", std::nullopt, std::nullopt);
    Compared("Peak resident set (VmHWM), window up 1 s, " + big + ", MiB", "peak_rss_mib", big, 1, "≤ ½ of vmpk", 0.5,
             std::nullopt);
    Compared("Peak resident set, " + small + " (velmiro only), MiB", "peak_rss_mib", small, 1, "", std::nullopt,
             std::nullopt);
    // Against the floor: an empty Qt dialog of the main window's size, which nothing of ours adds to.
    // On the PulseAudio daemon, and on PipeWire (its figures named so).
    for (const std::string on : {"", " on pipewire"}) {
        // The floor's samples carry their own condition, "empty dialog" or "empty dialog on
        // pipewire", without a font. Both fonts are therefore compared with the same floor.
        const std::string floor = "empty dialog" + on, server = on.empty() ? "PulseAudio" : "PipeWire";
        for (const std::string& font : {big, small}) {
            // Passes the floor as both peer condition and peer subject, so the peer column holds
            // it instead of vmpk. A floor of 200 ms allows 250: 240 gives 1.20 and passes, 260
            // gives 1.30 and fails.
            Compared("Start-up against the floor (an empty Qt 6 dialog of velmiro's size), " + server + ", " + font +
                         ", ms",
                     "startup_ms", font + on, 0, "≤ 1.25 × the floor", 1.25, std::nullopt, floor, "floor");
            Compared("Peak resident set against the floor, " + server + ", " + font + ", MiB", "peak_rss_mib",
                     font + on, 1, "≤ 1.25 × the floor", 1.25, std::nullopt, floor, "floor");
        }
    }
    Compared("Idle CPU over 10 s after start-up, % of a core", "idle_cpu_pct", big, 2, "< 1 % (velmiro)", std::nullopt,
             0.999);
    Compared("Idle wake-ups per second (voluntary context switches, all threads)", "idle_wakeups_per_s", big, 0, "",
             std::nullopt, std::nullopt);
    // On PipeWire the resting stream stays in the graph, and each of its cycles wakes the process.
    Compared("Idle CPU over 10 s after start-up, PipeWire's own protocol (resting in the graph), % of a core",
             "idle_cpu_pct", big + " on pipewire", 2, "< 1 % (velmiro)", std::nullopt, 0.999);
    Compared("Idle wake-ups per second, PipeWire's own protocol", "idle_wakeups_per_s", big + " on pipewire", 0, "",
             std::nullopt, std::nullopt);

    Compared("End to end, PulseAudio: key press (Space on the focused strike button; vmpk: Z) → onset in the null "
             "sink's capture, all strikes, ms",
             "e2e_strike_ms", "pulseaudio", 1, "median ≤ 30 ms", std::nullopt, 30.0);
    Compared("— of which after 2 s of quiet (output at rest), ms", "e2e_strike_ms", "pulseaudio after 2 s of quiet", 1,
             "", std::nullopt, std::nullopt);
    Compared("— of which just after a strike has died away, ms", "e2e_strike_ms", "pulseaudio soon after a strike", 1,
             "", std::nullopt, std::nullopt);
    // A row appears only for a program that lost strikes, and it is then a missed goal outright,
    // since the latency rows above cover just the strikes that were heard.
    for (const char* subject : {"velmiro", "vmpk"})
        if (const std::optional<double> lost = One("e2e_strikes_lost", subject, "pulseaudio"); lost && *lost > 0)
            Line(std::string("End to end: strikes not heard within 2 s, ") + subject, Fixed(*lost, 0), "", "", "",
                 Met::No);

    for (const char* b : {"file", "pulseaudio", "alsa", "jack"})
        BackEnd(b);

    // Through JACK MIDI to another program: each strike's note-on at the receiver's input, timed at
    // its frame; the messages leave in the period after the event that strikes.
    const std::vector<double> midi = Values("midi_strike_ms", "velmiro", "jack midi");
    const std::optional<double> period = One("jack_period_ms", "velmiro", "jack midi");
    // A known period is enough for the row: without any latency it still shows the limit, which
    // tells the reader that the measurement is missing.
    if (!midi.empty() || period) {
        std::string cell = Cell(midi, 2);
        if (const std::optional<double> p = P95(midi))
            cell += "; 95th percentile " + Fixed(*p, 2);
        const std::optional<double> lost = One("midi_strikes_lost", "velmiro", "jack midi");
        cell += Lost(lost, "not received");
        // The 95th percentile is judged here, not the median as for the back ends, and the goal
        // text names it so that the two are not confused.
        const PeriodGoal goal = WithinAPeriod("95th percentile ", P95(midi), period, lost);
        Line(
            "JACK MIDI to another program: click let go → the note-on's frame time at its input (jackd, dummy driver), "
            "ms",
            cell, "", "", goal.text, goal.met);
    }

    const std::vector<double> path = Values("strike_path_ns", "velmiro", "PollStrike + 2 sends; null driver");
    // Printed without a check, as are the render time and the size row below, so a run without
    // these samples shows a dash instead of leaving the row out.
    Line("Strike path: PollStrike + two sends through the port over a null driver, ns per tick", Cell(path, 2), "", "",
         "", Met::None);
    const std::vector<double> render = Values("render_period_us", "velmiro", "192 frames at 20 strikes a second");
    Line("The synthesizer rendering one 192-frame period while strikes sound 20 times a second (the buffer behind a "
         "strike is rendered again), µs",
         Cell(render, 1), "", "", "", Met::None);

    // The executable's samples have an empty condition, which the lookup matches like any other
    // text. The marker's presence counts, not its value, and makes the goal "not measured" rather
    // than missed.
    if (One("exe_missing", "Velmiro.exe", "")) {
        Line("Velmiro.exe", "not built (make exe builds build/windows/bin/Velmiro.exe)", "", "", "≤ 1024 KiB",
             Met::Unknown);
    } else {
        const std::optional<double> size = One("exe_size_kib", "Velmiro.exe", "");
        Line("Velmiro.exe size, KiB", size ? Fixed(*size, 1) : "—", "", "", "≤ 1024 KiB", AtMost(size, 1024.0));
        const std::vector<double> wine = Values("startup_ms", "Velmiro.exe", "Wine");
        Line("Velmiro.exe start-up under Wine 8, exec → main window mapped, ms",
             wine.empty() ? "not measured (see the run's log)" : Cell(wine, 0), "", "", "", Met::None);
    }
    // Comes last because it starts a table with columns of its own; a row printed through Line
    // after it would not fit them.
    StateTable();
    return 0;
}
