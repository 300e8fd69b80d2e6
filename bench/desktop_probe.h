// What the desktop probe's measurements share: its options, and the program under test started
// on the run's X server and ended again (desktop_probe.cpp holds start-up and key-to-sound,
// strike_states.cpp the strike in each state of the output).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/process.h"
#include "tests/harness/sink_capture.h"
#include "tests/harness/x_display.h"

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline Clock::duration Seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

struct Options {
    std::string mode;
    std::string caption;
    std::string subject = "program";
    std::string condition;
    int run = 1;
    std::string csv;
    std::string log;
    double memoryAfter = 1;
    double idle = 0;
    double timeout = 30;
    std::string monitor;
    std::vector<std::string> prepare;
    std::string key = "space";
    int strikes = 20;
    // states: strikes after a long quiet too (quietSeconds of it), beside the 2 s of the rest state.
    int quietStrikes = 0;
    double quietSeconds = 12;
    // states: where the two strike targets are ("velmiro": its big left and right buttons;
    // "halves": the middle of each half of the window), and how the sink is recorded: "pulse"
    // (its monitor over the PulseAudio protocol), "jack" (a JACK server's clients), "pipewire"
    // (the monitor's sink over PipeWire's own protocol, timed by the graph's clock).
    std::string layout = "velmiro";
    std::string capture = "pulse";
    std::vector<std::string> command;
};

// The strike in each state of the output (strike_states.cpp).
int States(const Options& o);
// A strike's MIDI messages at another program's JACK MIDI input (midi_strikes.cpp).
int MidiStrikes(const Options& o);

// Where the two strike targets are on the program's window (o.layout).
struct Targets {
    QPoint left, right;
};
std::optional<Targets> FindTargets(XDisplay& x, std::uint32_t window, const std::string& layout);

// How the sink is recorded: the monitor given (over the PulseAudio protocol, or over PipeWire's
// own), or a JACK client on the desktop's JACK server; in 2 ms blocks, since a monitor passes its
// latency on to the sink (velmiro's stream alone would have the sink hold 4 ms).
SinkCapture::Options CaptureOptions(const Options& o);

// Starts the program and waits for its window; on failure says why and leaves nothing running.
struct Session {
    XDisplay x;
    Process program;
    std::uint32_t window = 0;
    Clock::time_point started, mapped;

    bool Open(const Options& o, std::string* why)
    {
        using namespace std::chrono_literals;
        if (!x.Connect({}, why))
            return false;
        x.WatchTopLevels();
        Process::Options options;
        if (!o.log.empty())
            options.out = options.err = Redirect::File(o.log);
        started = Clock::now();
        if (!program.Start(o.command, options)) {
            *why = program.Error();
            return false;
        }
        window = x.WaitForMappedWindow(
            o.caption, started + Seconds(o.timeout), [&] { return program.Running(); }, &mapped);
        if (window != 0)
            return true;
        if (!program.Running())
            *why =
                o.command[0] + " " + program.Exit()->Describe() + " before its window \"" + o.caption + "\" appeared";
        else
            *why = "no window \"" + o.caption + "\" within " + std::to_string(static_cast<int>(o.timeout)) + " s";
        End();
        return false;
    }

    // Closes the window and waits; a program that stays is ended by its id. False if it had to be.
    bool End()
    {
        using namespace std::chrono_literals;
        if (!program.Running())
            return true;
        bool closed = false;
        if (window != 0) {
            x.RequestClose(window);
            closed = program.WaitForExit(10s).has_value();
        }
        if (!closed)
            program.End();
        return closed;
    }
};

// Starts the program and finds its strike targets a second after its window came up; on failure
// says why (as "  SUBJECT CONDITION: ...") and gives nothing.
std::optional<Targets> OpenOnTargets(const Options& o, Session& s);
