// Stand-ins at the port's and the pad session's seams, shared by the Linux tests: a box service
// that records every box instead of showing it, a MIDI driver with scripted results that records
// every call, and key state the test sets by hand. One log may take device calls and boxes
// together, so that a test sees their relative order too.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "app/common/key_state_query.h"
#include "midi/message_boxes.h"
#include "midi/midi_driver.h"

using Log = std::vector<std::string>;

inline std::string Hex(ShortMessage m)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06X", static_cast<unsigned>(m));
    return buffer;
}

// Keeps each box's text in `shown`. Given a log, also writes "box! TEXT" there for a numbered
// (system-modal) box, "box TEXT" for a plain one and "box?? TEXT" for any other flags, with
// Note() between the kind and the text.
class RecordingBoxes : public MessageBoxes {
public:
    RecordingBoxes() = default;
    explicit RecordingBoxes(Log& log) : m_log(&log) {}

    std::vector<std::string> shown;

    void Show(const std::string& text, unsigned flags) override
    {
        shown.push_back(text);
        if (m_log) {
            const char* kind = flags == kBoxSystemModal ? "box! " : flags == kBoxApplicationModal ? "box " : "box?? ";
            m_log->push_back(kind + Note() + text);
        }
    }

protected:
    // What else the test wants to know at the moment a box comes up.
    virtual std::string Note() const { return {}; }

private:
    Log* m_log = nullptr;
};

// One scripted device. Writes "prepare", "count", "open ID", "send dev|null HEX", "reset" and
// "close" to the log ("reset ?" and "close ?" for a handle it never gave out). Each open takes
// the next of openResults, success once they run out.
class ScriptedDriver : public MidiDriver {
public:
    explicit ScriptedDriver(Log& log) : m_log(log) {}

    unsigned numDevs = 1;
    std::deque<MidiResult> openResults;
    MidiResult resetResult = kMidiNoError;
    MidiResult closeResult = kMidiNoError;
    std::string ownDetail;          // what DescribeError says of any code
    std::vector<ShortMessage> sent; // only what reached an open device

    void PrepareOpen() override { m_log.push_back("prepare"); }
    unsigned GetNumDevs() override
    {
        m_log.push_back("count");
        return numDevs;
    }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override
    {
        m_log.push_back("open " + std::to_string(deviceId));
        MidiResult result = kMidiNoError;
        if (!openResults.empty()) {
            result = openResults.front();
            openResults.pop_front();
        }
        if (result == kMidiNoError)
            *handle = Device();
        return result;
    }
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override
    {
        m_log.push_back(std::string(handle ? "send dev " : "send null ") + Hex(message));
        if (handle != Device())
            return kMidiInvalidHandle;
        sent.push_back(message);
        return kMidiNoError;
    }
    MidiResult Reset(MidiOutHandle handle) override
    {
        m_log.push_back(handle == Device() ? "reset" : "reset ?");
        return resetResult;
    }
    MidiResult Close(MidiOutHandle handle) override
    {
        m_log.push_back(handle == Device() ? "close" : "close ?");
        return closeResult;
    }
    std::string DescribeError(MidiResult) override { return ownDetail; }

    // The handle an open hands out.
    MidiOutHandle Device() { return reinterpret_cast<MidiOutHandle>(this); }

private:
    Log& m_log;
};

// Key state as the test holds it; counts the samples taken.
struct HeldKeys : KeyStateQuery {
    KeySnapshot held;
    int samples = 0;
    KeySnapshot Sample() override
    {
        ++samples;
        return held;
    }
};
