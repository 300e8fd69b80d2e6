// The strike in each state of the output, end to end from the event that strikes: a click on the
// right-hand target let go (sent through XTest, timed as it goes to the X server), to the first
// block of the sink's capture where the right channel rises. Strikes on the left set the state
// and are never timed, so the right channel is quiet (or long past its last strike) each time:
//   rest      after 2 s of quiet, the output at rest
//   sounding  120 ms after a strike on the left, which still sounds
//   busy      amid strikes on the left 20 times a second
//   dropout   300 ms after the program was stopped for 150 ms while a strike sounded (SIGSTOP),
//             which its output survives as a dropout
//   quiet     after a longer quiet (--quiet-seconds, 12 s), past what an output keeps ready after
//             its sound; only with --quiet-strikes
// Each strike's latency goes to the CSV as event_strike_ms under "CONDITION STATE".
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_csv.h"
#include "bench/desktop_probe.h"
#include "tests/harness/sink_capture.h"
#include "tests/harness/statistics.h"
#include "tests/harness/velmiro_ui.h"

namespace {

using namespace std::chrono_literals;

// How far above what sounded on the right in the 50 ms before it a strike's first block stands.
constexpr double kRise = 4.0;

class Run {
public:
    Run(const Options& o, Session& s, SinkCapture& capture, const Targets& targets)
        : m_o(o), m_s(s), m_capture(capture), m_targets(targets), m_csv(o.csv)
    {
    }

    void Rest() { AfterQuiet("rest", m_o.strikes, 2s, 10s); }

    void Quiet()
    {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(m_o.quietSeconds));
        AfterQuiet("quiet", m_o.quietStrikes, quiet, quiet + 10s);
    }

    void Sounding()
    {
        for (int i = 0; i < m_o.strikes && Alive(); ++i) {
            m_capture.WaitQuiet(500ms, Clock::now() + 10s);
            Left();
            std::this_thread::sleep_for(120ms);
            RandomPhase();
            Time("sounding", Right());
        }
    }

    // One loop sends every click, so the pointer never moves between a press and its release.
    void Busy()
    {
        std::mt19937 random(20);
        std::vector<Clock::time_point> probes;
        auto nextLeft = Clock::now();
        auto nextProbe = nextLeft + 1s;
        while (int(probes.size()) < m_o.strikes && Alive()) {
            std::this_thread::sleep_until(std::min(nextLeft, nextProbe));
            if (Clock::now() >= nextProbe) {
                probes.push_back(Right());
                nextProbe += std::chrono::microseconds(std::uniform_int_distribution<int>(700000, 900000)(random));
            } else {
                Left();
                nextLeft += 50ms;
            }
        }
        for (const Clock::time_point released : probes)
            Time("busy", released);
    }

    void Dropout()
    {
        for (int i = 0; i < m_o.strikes && Alive(); ++i) {
            m_capture.WaitQuiet(500ms, Clock::now() + 10s);
            Left();
            std::this_thread::sleep_for(30ms);
            m_s.program.Signal(SIGSTOP);
            std::this_thread::sleep_for(150ms);
            m_s.program.Signal(SIGCONT);
            std::this_thread::sleep_for(300ms);
            RandomPhase();
            Time("dropout", Right());
        }
    }

    void Report()
    {
        for (const char* state : {"rest", "sounding", "busy", "dropout", "quiet"}) {
            std::vector<double>& ms = m_ms[state];
            if (std::string_view(state) == "quiet" && !m_o.quietStrikes)
                continue;
            std::sort(ms.begin(), ms.end());
            if (ms.empty()) {
                std::printf("  %-8s %-16s %-9s nothing heard (%d lost)\n", m_o.subject.c_str(), m_o.condition.c_str(),
                            state, m_lost[state]);
                continue;
            }
            std::printf("  %-8s %-16s %-9s median %6.1f  p95 %6.1f  max %6.1f ms, n=%zu, lost %d\n",
                        m_o.subject.c_str(), m_o.condition.c_str(), state, *Median(ms), *Percentile(ms, 95), ms.back(),
                        ms.size(), m_lost[state]);
        }
    }

private:
    bool Alive() { return m_s.program.Running(); }

    // Each strike after `quiet` of quiet on the right (waited for at most `patience`), timed as `state`.
    void AfterQuiet(const char* state, int strikes, std::chrono::milliseconds quiet, std::chrono::milliseconds patience)
    {
        for (int i = 0; i < strikes && Alive(); ++i) {
            m_capture.WaitQuiet(quiet, Clock::now() + patience);
            RandomPhase();
            Time(state, Right());
        }
    }

    // A wait of a random part of the largest quantum a sound server runs at here (1024 frames):
    // the capture wakes the probe as a block comes, which is at one point of the server's cycle,
    // and a player's click comes at any point of it.
    void RandomPhase()
    {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 21333)(m_random)));
    }

    Clock::time_point Click(const QPoint& at)
    {
        Clock::time_point released{};
        m_s.x.Click(at.x(), at.y(), &released);
        m_s.x.DropEvents();
        return released;
    }
    Clock::time_point Left() { return Click(m_targets.left); }
    Clock::time_point Right() { return Click(m_targets.right); }

    void Time(const char* state, Clock::time_point released)
    {
        SinkCapture::Block onset;
        const std::string condition = m_o.condition + " " + state;
        if (m_capture.WaitRise(released, released + 1s, kRise, &onset)) {
            const double ms = Ms(onset.Onset() - released);
            m_ms[state].push_back(ms);
            m_csv.Add("event_strike_ms", m_o.subject, condition, int(m_ms[state].size()), ms, "ms");
        } else {
            ++m_lost[state];
            m_csv.Add("event_strikes_lost", m_o.subject, condition, 1, 1, "strikes");
        }
    }

    const Options& m_o;
    Session& m_s;
    SinkCapture& m_capture;
    Targets m_targets;
    BenchCsv m_csv;
    std::map<std::string, std::vector<double>> m_ms;
    std::map<std::string, int> m_lost;
    std::mt19937 m_random{26};
};

} // namespace

std::optional<Targets> OpenOnTargets(const Options& o, Session& s)
{
    std::string why;
    if (!s.Open(o, &why)) {
        std::printf("  %s %s: %s\n", o.subject.c_str(), o.condition.c_str(), why.c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(1s);
    const std::optional<Targets> targets = FindTargets(s.x, s.window, o.layout);
    if (!targets)
        std::printf("  %s %s: its window went\n", o.subject.c_str(), o.condition.c_str());
    return targets;
}

std::optional<Targets> FindTargets(XDisplay& x, std::uint32_t window, const std::string& layout)
{
    for (const TopLevel& w : x.Windows()) {
        if (w.id != window)
            continue;
        if (layout == "velmiro") {
            const ButtonMap buttons(w.geometry);
            return Targets{buttons.Strike(0), buttons.Strike(3)}; // the big buttons of A and B
        }
        const QRect g = w.geometry;
        return Targets{{g.x() + g.width() / 4, g.y() + g.height() / 2},
                       {g.x() + 3 * g.width() / 4, g.y() + g.height() / 2}};
    }
    return std::nullopt;
}

int States(const Options& o)
{
    // Only the right channel counts: the strikes that set the state are on the left.
    SinkCapture capture;
    SinkCapture::Options recording = CaptureOptions(o);
    recording.loudChannels = 2;
    std::string why;
    if (!capture.Start(recording, &why) || !capture.WaitForData(10s)) {
        std::printf("  %s %s: no capture: %s\n", o.subject.c_str(), o.condition.c_str(), why.c_str());
        return 1;
    }
    Session s;
    const std::optional<Targets> targets = OpenOnTargets(o, s);
    if (!targets)
        return 1;
    Run run(o, s, capture, *targets);
    run.Rest();
    run.Sounding();
    run.Busy();
    run.Dropout();
    run.Quiet();
    const bool closed = s.End();
    run.Report();
    if (!closed)
        std::printf("  %s %s: did not close; ended by its process id\n", o.subject.c_str(), o.condition.c_str());
    return 0;
}

SinkCapture::Options CaptureOptions(const Options& o)
{
    SinkCapture::Options recording;
    if (o.capture == "jack") {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        recording.sink.jackServer = server ? server : "default";
    } else if (o.capture == "pipewire") {
        // The sink itself: PipeWire's own protocol records a sink's monitor by the sink's name.
        constexpr std::string_view suffix = ".monitor";
        recording.sink.pipewireSink =
            o.monitor.ends_with(suffix) ? o.monitor.substr(0, o.monitor.size() - suffix.size()) : o.monitor;
    } else {
        recording.sink.monitor = o.monitor;
    }
    recording.blockMs = 2;
    return recording;
}
