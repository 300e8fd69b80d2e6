// A MIDI driver with one device that takes every call and plays nothing: for running the port
// where no output should or can sound (benchmarks of the strike path, headless checks).
#pragma once

#include "midi/midi_driver.h"

class NullMidiDriver : public MidiDriver {
public:
    unsigned GetNumDevs() override { return 1; }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override
    {
        if (deviceId != 0 && deviceId != kMidiMapper)
            return kMidiBadDeviceId;
        *handle = reinterpret_cast<MidiOutHandle>(this);
        return kMidiNoError;
    }
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage) override
    {
        if (!handle)
            return kMidiInvalidHandle;
        ++m_messages;
        return kMidiNoError;
    }
    MidiResult Reset(MidiOutHandle) override { return kMidiNoError; }
    MidiResult Close(MidiOutHandle) override { return kMidiNoError; }

    // Messages taken on an open device.
    unsigned long long Messages() const { return m_messages; }

private:
    unsigned long long m_messages = 0;
};
