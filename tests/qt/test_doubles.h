// Stand-ins at the window's seams: a MIDI driver and a box service that write one shared log,
// and key state the test sets by hand.
#pragma once

#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "key_state.h"
#include "midi/midi_driver.h"
#include "tests/common/test_doubles.h"

inline std::string Hex(ShortMessage m)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06X", static_cast<unsigned>(m));
    return buffer;
}

struct RecordingDriver : MidiDriver {
    explicit RecordingDriver(Log& log) : log(log) {}
    Log& log;
    MidiResult openResult = 0, resetResult = 0, closeResult = 0;
    std::vector<ShortMessage> sent; // only what reached an open device

    unsigned GetNumDevs() override { return 1; }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t id) override
    {
        log.push_back("open " + std::to_string(id));
        if (openResult == 0)
            *handle = reinterpret_cast<MidiOutHandle>(this);
        return openResult;
    }
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage m) override
    {
        log.push_back("send " + Hex(m));
        if (handle == nullptr)
            return kMidiInvalidHandle;
        sent.push_back(m);
        return 0;
    }
    MidiResult Reset(MidiOutHandle) override
    {
        log.push_back("reset");
        return resetResult;
    }
    MidiResult Close(MidiOutHandle) override
    {
        log.push_back("close");
        return closeResult;
    }
};

// Notes each box with whether the main window was on screen when it came up.
struct WindowBoxes : RecordingBoxes {
    explicit WindowBoxes(Log& log) : RecordingBoxes(log) {}
    QWidget* window = nullptr;
    std::string Note() const override { return window && window->isVisible() ? "(shown) " : "(hidden) "; }
};

struct HeldKeys : KeyStateQuery {
    KeySnapshot held;
    int samples = 0;
    KeySnapshot Sample() override
    {
        ++samples;
        return held;
    }
};
