// Times a desktop program the way a player meets it, on the run's own X server:
//   launch: from exec to the main window mapped with its caption, then the peak resident set
//           once the window has been up a while, and what the program costs doing nothing;
//   strike: from a key press sent with xdotool to the sound's onset in the capture of the sound
//           server's sink;
//   states: the strike in each state of the output (strike_states.cpp);
//   midi:   from a click to its note-on at another JACK client's MIDI input (midi_strikes.cpp).
// The program is started here and ended here: closed as a window manager would close it
// (WM_DELETE_WINDOW), and ended by its process id only if it does not go. Processes, the X
// display, the capture and /proc come from the test harness; this file holds the measurements.
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_csv.h"
#include "bench/desktop_probe.h"
#include "tests/harness/proc_stats.h"
#include "tests/harness/sink_capture.h"
#include "tests/harness/statistics.h"

namespace {

using namespace std::chrono_literals;

// Ends the run at once on a signal; the program under test dies with it (its parent-death signal).
void ExitOnSignal(int)
{
    _exit(130);
}

int Launch(const Options& o)
{
    BenchCsv csv(o.csv);
    Session s;
    std::string why;
    if (!s.Open(o, &why)) {
        std::printf("  %s %s run %d: %s\n", o.subject.c_str(), o.condition.c_str(), o.run, why.c_str());
        csv.Add("startup_failed", o.subject, o.condition, o.run, 1, "");
        return 1;
    }
    const double startup = Ms(s.mapped - s.started);
    csv.Add("startup_ms", o.subject, o.condition, o.run, startup, "ms");
    std::printf("  %-8s %-14s run %d: window in %7.1f ms", o.subject.c_str(), o.condition.c_str(), o.run, startup);

    std::this_thread::sleep_until(s.mapped + Seconds(o.memoryAfter));
    const std::string pid = std::to_string(s.program.Pid());
    const long hwm = StatusKiB(pid, "VmHWM:");
    if (hwm > 0) {
        csv.Add("peak_rss_mib", o.subject, o.condition, o.run, hwm / 1024.0, "MiB");
        std::printf(", peak resident %6.1f MiB", hwm / 1024.0);
    }
    if (o.idle > 0) {
        const ProcessUsage before = ReadUsage(pid);
        const auto from = Clock::now();
        std::this_thread::sleep_for(Seconds(o.idle));
        const ProcessUsage after = ReadUsage(pid);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        const double cpu = 100 * (after.cpuSeconds - before.cpuSeconds) / seconds;
        const double wakeUps = double(after.wakeUps - before.wakeUps) / seconds;
        csv.Add("idle_cpu_pct", o.subject, o.condition, o.run, cpu, "% of a core");
        csv.Add("idle_wakeups_per_s", o.subject, o.condition, o.run, wakeUps, "per s");
        std::printf(", idle %.2f %% of a core, %.0f wake-ups/s", cpu, wakeUps);
    }
    const bool closed = s.End();
    std::printf("%s\n", closed ? "" : " (did not close; killed)");
    return 0;
}

int Strike(const Options& o)
{
    BenchCsv csv(o.csv);
    SinkCapture capture;
    const SinkCapture::Options recording = CaptureOptions(o);
    std::string why;
    if (!capture.Start(recording, &why)) {
        std::printf("  %s: %s\n", o.subject.c_str(), why.c_str());
        return 1;
    }
    Session s;
    if (!s.Open(o, &why)) {
        std::printf("  %s: %s\n", o.subject.c_str(), why.c_str());
        return 1;
    }
    auto alive = [&] { return s.program.Running(); };
    const Environment env = Environment::System();
    std::this_thread::sleep_for(1s);
    s.x.Focus(s.window);
    s.x.WatchKeyPresses(s.window);
    std::this_thread::sleep_for(100ms);
    for (const std::string& key : o.prepare)
        RunToEnd({"xdotool", "key", key}, env);
    std::this_thread::sleep_for(300ms);

    // Half the strikes come to a program that has had 2 s of quiet (its output at rest), half
    // just after the previous one has died away, sooner than an output rests.
    std::mt19937 random(4242);
    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < o.strikes && alive(); ++i) {
        const bool fromRest = i % 2 == 0;
        if (!capture.WaitQuiet(fromRest ? 2000ms : 100ms, Clock::now() + 10s)) {
            std::printf("  %s: the capture does not fall quiet\n", o.subject.c_str());
            break;
        }
        if (!fromRest)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 50)(random)));
        s.x.DropEvents();
        const auto sent = Clock::now();
        Process xdotool({"xdotool", "key", o.key}, {});
        Clock::time_point pressed;
        const bool seen = s.x.WaitForKeyPress(sent + 2s, alive, &pressed);
        if (!xdotool.WaitForExit(5s))
            xdotool.End();
        if (!seen)
            pressed = sent;
        SinkCapture::Block onset{};
        const char* condition = fromRest ? "after 2 s of quiet" : "soon after a strike";
        if (capture.WaitOnset(pressed, pressed + 2s, &onset)) {
            const double ms = Ms(onset.Onset() - pressed);
            latencies.push_back(ms);
            csv.Add("e2e_strike_ms", o.subject, o.condition, i + 1, ms, "ms");
            csv.Add("e2e_strike_ms", o.subject, o.condition + " " + condition, i + 1, ms, "ms");
        } else {
            ++lost;
        }
        if (!seen)
            std::printf("  %s: strike %d: key press not seen on the window; timed from xdotool's start\n",
                        o.subject.c_str(), i + 1);
    }
    csv.Add("e2e_strikes_lost", o.subject, o.condition, 1, lost, "strikes");
    const bool closed = s.End();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        std::printf("  %-8s no strike was heard (%d lost)\n", o.subject.c_str(), lost);
    else
        std::printf("  %-8s key -> onset: min %.1f  median %.1f  max %.1f ms, n=%zu, lost %d%s\n", o.subject.c_str(),
                    latencies.front(), *Median(latencies), latencies.back(), latencies.size(), lost,
                    closed ? "" : " (did not close; killed)");
    return latencies.empty() ? 1 : 0;
}

int Usage(const char* why)
{
    if (why)
        std::fprintf(stderr, "desktop_probe: %s\n", why);
    std::fprintf(
        stderr,
        "usage: desktop_probe launch --caption TEXT [--memory-after S] [--idle S] [common] -- PROGRAM ARGS...\n"
        "       desktop_probe strike --caption TEXT --monitor SOURCE [--prepare KEY]... [--key KEY]\n"
        "                            [--strikes N] [common] -- PROGRAM ARGS...\n"
        "       desktop_probe states --caption TEXT (--monitor SOURCE [--capture pipewire] | --capture jack)\n"
        "                            [--layout velmiro|halves]\n"
        "                            [--strikes N] [--quiet-strikes N [--quiet-seconds S]] [common] -- PROGRAM "
        "ARGS...\n"
        "       desktop_probe midi --caption TEXT [--strikes N] [common] -- PROGRAM ARGS...   (on a JACK server)\n"
        "common: [--subject NAME] [--condition TEXT] [--run N] [--csv FILE] [--log FILE] [--timeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGINT, ExitOnSignal);
    signal(SIGTERM, ExitOnSignal);
    Options o;
    if (argc < 2)
        return Usage(nullptr);
    o.mode = argv[1];
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            return Usage(("missing value for " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--caption")
            o.caption = v;
        else if (a == "--subject")
            o.subject = v;
        else if (a == "--condition")
            o.condition = v;
        else if (a == "--run")
            o.run = std::atoi(v.c_str());
        else if (a == "--csv")
            o.csv = v;
        else if (a == "--log")
            o.log = v;
        else if (a == "--memory-after")
            o.memoryAfter = std::atof(v.c_str());
        else if (a == "--idle")
            o.idle = std::atof(v.c_str());
        else if (a == "--timeout")
            o.timeout = std::atof(v.c_str());
        else if (a == "--monitor")
            o.monitor = v;
        else if (a == "--prepare")
            o.prepare.push_back(v);
        else if (a == "--key")
            o.key = v;
        else if (a == "--strikes")
            o.strikes = std::max(1, std::atoi(v.c_str()));
        else if (a == "--quiet-strikes")
            o.quietStrikes = std::max(0, std::atoi(v.c_str()));
        else if (a == "--quiet-seconds")
            o.quietSeconds = std::max(1.0, std::atof(v.c_str()));
        else if (a == "--layout")
            o.layout = v;
        else if (a == "--capture" && (v == "jack" || v == "pipewire"))
            o.capture = v;
        else
            return Usage(("unknown option " + a).c_str());
    }
    o.command.assign(argv + i, argv + argc);
    if (o.command.empty() || o.caption.empty())
        return Usage("a caption and a program are needed");
    if (o.mode == "launch")
        return Launch(o);
    if ((o.mode == "strike" || o.mode == "states") && o.monitor.empty() && o.capture != "jack")
        return Usage("strike and states need --monitor or --capture jack");
    if (o.mode == "strike")
        return Strike(o);
    if (o.mode == "states")
        return States(o);
    if (o.mode == "midi")
        return MidiStrikes(o);
    return Usage("the mode is launch, strike, states or midi");
}
