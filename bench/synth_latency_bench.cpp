// The built-in synthesizer's timing on this machine, per audio back end that runs here: the
// configured output latency and the time from Send to the first non-silent sample the output
// renders for its device, from a resting output, just after one has woken, and while one plays;
// then dropouts under load and CPU while idle (on JACK beside jack_floor_client, an empty client).
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_csv.h"
#include "core/midi_messages.h"
#include "core/strike_rules.h"
#include "synth/synth_driver.h"
#include "tests/harness/proc_stats.h"
#include "tests/harness/process.h"
#include "tests/harness/statistics.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Watches the rendered stream from the audio thread: when each channel last carried sound, and
// for an armed strike, when the first non-silent sample of the watched channel came out. Each
// timed strike sounds on a channel that is quiet when it is sent, so no tail passes for it.
struct Probe {
    static constexpr float kSilence = 1e-4f; // -80 dBFS
    std::atomic<long long> lastSoundNs[2]{{0}, {0}};
    std::atomic<bool> armed{false};
    std::atomic<bool> heard{false};
    int watched = 1;
    Clock::time_point heardTime;

    static long long Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    void operator()(const float* left, const float* right, unsigned n, unsigned step)
    {
        const float* channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            for (unsigned i = 0; i < n; ++i) {
                if (std::fabs(channels[c][i * step]) > kSilence) {
                    lastSoundNs[c] = Now();
                    if (c == watched && armed.load() && !heard.load()) {
                        heardTime = Clock::now();
                        heard = true;
                    }
                    break;
                }
            }
        }
    }
    bool QuietFor(int channel, Clock::duration d) const
    {
        return Now() - lastSoundNs[channel].load() >= std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
    bool QuietFor(Clock::duration d) const { return QuietFor(0, d) && QuietFor(1, d); }
};

// The harness's wait, looking every millisecond: a strike is timed from the moment it is sent,
// not from the look that let it go.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return ::WaitUntil(done, limit, 1ms);
}

constexpr ShortMessage kPianoNoteOn = PackShortMessage(0x90, 60, 100); // channel 1, hard left
constexpr ShortMessage kPianoNoteOff = PackShortMessage(0x80, 60, 0);

// Sends the messages (the last one a note-on, as in every strike) and times the note-on until
// the probe hears the watched channel; < 0 when it was not heard within 2 s (a lost strike).
double TimeStrike(SynthDriver& driver, MidiOutHandle h, Probe& probe, int channel, ShortMessages messages)
{
    probe.watched = channel;
    probe.heard = false;
    probe.armed = true;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
        driver.ShortMsg(h, messages[i]);
    const ShortMessage noteOn = messages[messages.size() - 1];
    const auto sent = Clock::now();
    driver.ShortMsg(h, noteOn);
    const bool heard = WaitUntil([&] { return probe.heard.load(); }, 2s);
    probe.armed = false;
    return heard ? Ms(probe.heardTime - sent) : -1;
}

struct Series {
    explicit Series(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<double> ms;
    int lost = 0;

    void Add(double v)
    {
        if (v < 0)
            ++lost;
        else
            ms.push_back(v);
    }
};

void Report(const Series& s, const std::string& backEnd, double periodMs, BenchCsv& csv)
{
    for (size_t i = 0; i < s.ms.size(); ++i) {
        csv.Add("inproc_strike_ms", "velmiro", backEnd + " " + s.name, static_cast<int>(i + 1), s.ms[i], "ms");
        csv.Add("inproc_strike_periods", "velmiro", backEnd + " " + s.name, static_cast<int>(i + 1), s.ms[i] / periodMs,
                "periods");
    }
    csv.Add("inproc_strikes_lost", "velmiro", backEnd + " " + s.name, 1, s.lost, "strikes");
    if (s.ms.empty()) {
        std::printf("    %-24s no strike was heard (%d lost)\n", s.name.c_str(), s.lost);
        return;
    }
    const auto [lo, hi] = std::minmax_element(s.ms.begin(), s.ms.end());
    std::printf("    %-24s min %6.2f  median %6.2f  max %7.2f ms  (median %.2f periods), n=%zu, lost %d\n",
                s.name.c_str(), *lo, *Median(s.ms), *hi, *Median(s.ms) / periodMs, s.ms.size(), s.lost);
}

// CPU and wake-ups of processes over one span of idle, all measured over the same moments: the
// cost of a wake-up on this machine varies several times over with what else runs, so figures
// taken at different moments cannot be compared.
struct Idle {
    double cpuPercent = 0;
    double wakeUpsPerSecond = 0;
};

std::vector<Idle> MeasureIdle(const std::vector<std::string>& processes, Clock::duration span)
{
    std::vector<ProcessUsage> before;
    for (const std::string& p : processes)
        before.push_back(ReadUsage(p));
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<Idle> idle;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const ProcessUsage after = ReadUsage(processes[i]);
        idle.push_back(
            {100 * (after.cpuSeconds - before[i].cpuSeconds) / seconds, (after.wakeUps - before[i].wakeUps) / seconds});
    }
    return idle;
}

// The empty JACK client, built beside this program.
std::string FloorClient()
{
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "jack_floor_client").string();
}

void BenchBackEnd(const std::string& backEnd, const std::string& font, int strikes, unsigned period, unsigned periods,
                  int loadSeconds, BenchCsv& csv)
{
    Probe probe;
    SynthOptions options;
    options.audioDriver = backEnd;
    options.soundFont = font;
    options.audioFile = "/tmp/velmiro-bench-" + std::to_string(getpid()) + ".wav";
    options.periodFrames = period;
    options.periods = periods;
    options.wholeSoundFont = true; // channel 1's piano times the strikes on the left
    options.renderProbe = [&probe](const float* l, const float* r, unsigned n, unsigned step) { probe(l, r, n, step); };
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    MidiResult r = driver.Open(&h, 0);
    if (r != kMidiNoError) {
        std::string why = driver.DescribeError(r);
        std::replace(why.begin(), why.end(), '\n', ' ');
        std::printf("%-10s  not available here: %s\n", backEnd.c_str(), why.c_str());
        csv.Add("backend_unavailable", "velmiro", backEnd, 1, 1, "");
        return;
    }
    const AudioOutputInfo info = driver.OutputInfo();
    const double periodMs = 1000.0 * info.periodFrames / info.rate;
    std::printf("%-10s  %s%s%u Hz, period %u frames x %u, configured output latency %.2f ms\n", backEnd.c_str(),
                info.device.c_str(), info.device.empty() ? "" : ", ", info.rate, info.periodFrames, info.periods,
                info.latencyMs);
    csv.Add("latency_configured_ms", "velmiro", backEnd, 1, info.latencyMs, "ms");
    csv.Add("period_ms", "velmiro", backEnd, 1, periodMs, "ms");
    csv.Add("period_frames", "velmiro", backEnd, 1, info.periodFrames, "frames");
    csv.Add("periods", "velmiro", backEnd, 1, info.periods, "periods");

    for (ShortMessage m : MixerSetupMessages())
        driver.ShortMsg(h, m);
    driver.ShortMsg(h, PanMessage(kPanRight));
    // Channel 1 plays the strikes timed on the left: channel 10's pan stays hard right, so the
    // drum's tail never moves over to the side being watched.
    driver.ShortMsg(h, PackShortMessage(0xC0, 0, 0));
    driver.ShortMsg(h, PackShortMessage(0xB0, 10, 0));

    const bool rests = backEnd != "jack";
    std::mt19937 random(12345);
    auto jitter = [&](int fromUs, int toUs) {
        return std::chrono::microseconds(std::uniform_int_distribution<int>(fromUs, toUs)(random));
    };

    // Rest and wake: each cycle times a strike that wakes a resting output (JACK never rests:
    // there, one that follows silence), then a second strike a few milliseconds later, while the
    // device is being refilled after the wake.
    Series fromRest(rests ? "from rest" : "from silence"), afterWake("just after wake");
    for (int i = 0; i < strikes; ++i) {
        WaitUntil([&] { return probe.QuietFor(300ms) && (!rests || driver.OutputResting()); }, 5s);
        std::this_thread::sleep_for(jitter(10000, 30000));
        fromRest.Add(TimeStrike(driver, h, probe, 1, ButtonStrike(Side::WrestlerB, StrikeStrength::Big)));
        std::this_thread::sleep_for(jitter(2000, 40000));
        afterWake.Add(TimeStrike(driver, h, probe, 0, {kPianoNoteOn}));
        driver.ShortMsg(h, kPianoNoteOff);
    }
    Report(fromRest, backEnd, periodMs, csv);
    Report(afterWake, backEnd, periodMs, csv);

    // While playing: a hard-left note every 100 ms keeps the output busy; every third tick, once
    // the right side is quiet, a hard-right drum is timed at a varying point of the period.
    Series playing("while playing");
    const double cpuBefore = CpuSeconds();
    const auto playStart = Clock::now();
    const unsigned underrunsBefore = driver.Underruns();
    for (int tick = 0; static_cast<int>(playing.ms.size()) + playing.lost < strikes && tick < 100 * strikes; ++tick) {
        std::this_thread::sleep_until(playStart + tick * 100ms);
        driver.ShortMsg(h, kPianoNoteOn);
        driver.ShortMsg(h, kPianoNoteOff);
        if (tick % 3 == 1 && probe.QuietFor(1, 50ms)) {
            std::this_thread::sleep_for(jitter(1000, 6000));
            playing.Add(TimeStrike(driver, h, probe, 1, ButtonStrike(Side::WrestlerB, StrikeStrength::Big)));
        }
    }
    const double playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
    const double playCpu = 100 * (CpuSeconds() - cpuBefore) / playSeconds;
    Report(playing, backEnd, periodMs, csv);
    // JACK reports the whole server's xruns, ours or any other client's.
    const char* underruns = backEnd == "jack" ? "server xruns" : "underruns";
    const unsigned playUnderruns = driver.Underruns() - underrunsBefore;
    std::printf("    %-24s %.1f %% of a core, %u %s in %.1f s\n", "playing (10 notes/s):", playCpu, playUnderruns,
                underruns, playSeconds);
    csv.Add("playing_cpu_pct", "velmiro", backEnd, 1, playCpu, "% of a core");
    csv.Add("underruns_per_min", "velmiro", backEnd + " playing", 1, 60 * playUnderruns / playSeconds, "per min");

    // Under load: two busy threads (the machine's cores) while the strikes go on.
    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < 2; ++i)
        burners.emplace_back([&stop] {
            volatile double x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    const unsigned loadUnderruns = driver.Underruns();
    const auto loadStart = Clock::now();
    for (int i = 0; i < 10 * loadSeconds; ++i) {
        std::this_thread::sleep_until(loadStart + i * 100ms);
        driver.ShortMsg(h, DrumNoteOn(127));
    }
    stop = true;
    for (auto& t : burners)
        t.join();
    const double loadTime = std::chrono::duration<double>(Clock::now() - loadStart).count();
    const unsigned loadCount = driver.Underruns() - loadUnderruns;
    std::printf("    %-24s %u %s in %.1f s\n", "under full CPU load:", loadCount, underruns, loadTime);
    csv.Add("underruns_per_min", "velmiro", backEnd + " full CPU load", 1, 60 * loadCount / loadTime, "per min");

    // Idle: nothing sounds; a resting output should cost nothing. A JACK client cannot rest, and
    // is measured beside an empty client instead (BenchJackIdle).
    if (backEnd != "jack") {
        WaitUntil([&] { return probe.QuietFor(500ms) && driver.OutputResting(); }, 5s);
        std::printf("    %-24s", "idle, 3 x 3 s:");
        for (int run = 1; run <= 3; ++run) {
            const Idle idle = MeasureIdle({"self"}, 3s).front();
            std::printf(" %.2f %% %.0f/s", idle.cpuPercent, idle.wakeUpsPerSecond);
            csv.Add("inproc_idle_cpu_pct", "velmiro", backEnd, run, idle.cpuPercent, "% of a core");
            csv.Add("inproc_idle_wakeups_per_s", "velmiro", backEnd, run, idle.wakeUpsPerSecond, "per s");
        }
        std::printf(" (%% of a core, wake-ups a second)%s\n",
                    driver.OutputResting() ? ", output resting" : ", output NOT resting");
    }
    driver.Reset(h);
    driver.Close(h);
    std::remove(options.audioFile.c_str());
}

// On JACK the server calls every client every period, so no client rests: velmiro's idle cost is
// read against an empty client on the same server, both measured over the same moments, twice:
// velmiro first in the server's order and the empty client second, then the other way round.
// Where a client stands matters (here the first one costs about twice what a later one does), and
// velmiro alone on a server stands first: velmiro first is the figure against the goal, and the
// empty client first, in the other round, is what any client alone would pay.
void BenchJackIdle(const std::string& font, BenchCsv& csv)
{
    auto startFloor = [](Process& floor) {
        Process::Options floorOptions;
        floorOptions.out = Redirect::Pipe();
        return floor.Start({FloorClient()}, floorOptions) && floor.WaitForOutput(Process::Stream::Out, 5000ms) &&
               floor.Output(Process::Stream::Out).find("ready") != std::string::npos;
    };
    for (const bool velmiroFirst : {true, false}) {
        Process floor;
        if (!velmiroFirst && !startFloor(floor)) {
            std::printf("    no empty JACK client could run beside it\n");
            return;
        }
        Probe probe;
        SynthOptions options;
        options.audioDriver = "jack";
        options.soundFont = font;
        options.renderProbe = [&probe](const float* l, const float* r, unsigned n, unsigned step) {
            probe(l, r, n, step);
        };
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        if (driver.Open(&h, 0) != kMidiNoError)
            return;
        if (velmiroFirst && !startFloor(floor)) {
            std::printf("    no empty JACK client could run beside it\n");
            return;
        }
        // One strike played out first: idle is the pad after it was played, not before.
        driver.ShortMsg(h, DrumNoteOn(127));
        WaitUntil([&] { return probe.lastSoundNs[0].load() != 0 || probe.lastSoundNs[1].load() != 0; }, 2s);
        WaitUntil([&] { return probe.QuietFor(500ms); }, 5s);
        const std::string condition = velmiroFirst ? "jack" : "jack second";
        const std::vector<std::string> subjects = {"velmiro", "empty JACK client"};
        std::string lines[2];
        for (int run = 1; run <= 3; ++run) {
            const std::vector<Idle> idle = MeasureIdle({"self", std::to_string(floor.Pid())}, 3s);
            for (int i = 0; i < 2; ++i) {
                char figures[64];
                std::snprintf(figures, sizeof figures, " %.2f %% %.0f/s", idle[i].cpuPercent, idle[i].wakeUpsPerSecond);
                lines[i] += figures;
                const std::string at = i == 0 ? condition : (velmiroFirst ? "jack second" : "jack");
                csv.Add("inproc_idle_cpu_pct", subjects[i], at, run, idle[i].cpuPercent, "% of a core");
                csv.Add("inproc_idle_wakeups_per_s", subjects[i], at, run, idle[i].wakeUpsPerSecond, "per s");
            }
        }
        std::printf("    idle, 3 x 3 s, %% of a core and wake-ups a second, %s:\n",
                    velmiroFirst ? "velmiro first in the server's order" : "the empty client first");
        std::printf("      %-22s%s\n", "velmiro", lines[0].c_str());
        std::printf("      %-22s%s\n", "an empty JACK client", lines[1].c_str());
        driver.Close(h);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string csvPath;
    std::string font;
    int strikes = 20;
    int loadSeconds = 5;
    unsigned period = 0, periods = 0;
    std::vector<std::string> backEnds;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--soundfont" && i + 1 < args.size())
            font = args[++i];
        else if (args[i] == "--strikes" && i + 1 < args.size())
            strikes = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--period" && i + 1 < args.size())
            period = static_cast<unsigned>(std::atoi(args[++i].c_str()));
        else if (args[i] == "--periods" && i + 1 < args.size())
            periods = static_cast<unsigned>(std::atoi(args[++i].c_str()));
        else if (args[i] == "--back-end" && i + 1 < args.size())
            backEnds.push_back(args[++i]);
        else if (args[i] == "--load-seconds" && i + 1 < args.size())
            loadSeconds = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--csv" && i + 1 < args.size())
            csvPath = args[++i];
        else {
            std::fprintf(
                stderr, "usage: synth_latency_bench [--soundfont PATH] [--strikes N] [--back-end NAME]...\n"
                        "                           [--period FRAMES] [--periods N] [--load-seconds S] [--csv FILE]\n");
            return 2;
        }
    }
    if (backEnds.empty())
        for (const AudioDriver& driver : AudioDrivers())
            backEnds.emplace_back(driver.name);
    BenchCsv csv(csvPath);
    if (csv.Failed(csvPath)) {
        std::fprintf(stderr, "synth_latency_bench: cannot write %s\n", csvPath.c_str());
        return 1;
    }

    std::printf("Send to the first non-silent rendered sample, per audio back end (the configured output\n"
                "latency comes on top of it before the speaker):\n");
    for (const std::string& backEnd : backEnds) {
        BenchBackEnd(backEnd, font, strikes, period, periods, loadSeconds, csv);
        if (backEnd == "jack")
            BenchJackIdle(font, csv);
    }
    return 0;
}
