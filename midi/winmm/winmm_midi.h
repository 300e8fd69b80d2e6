// The MIDI driver of Velmiro.exe: the port's five device calls, passed straight to WinMM,
// so the Windows program shares every line of the port with the Linux one.
#pragma once

#include "midi/midi_driver.h"

class WinMmMidiDriver final : public MidiDriver {
public:
    // WinMM keeps no state of ours, so one driver serves the whole process.
    static WinMmMidiDriver& Instance();

    void PrepareOpen() override;
    unsigned GetNumDevs() override;
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override;
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override;
    MidiResult Reset(MidiOutHandle handle) override;
    MidiResult Close(MidiOutHandle handle) override;
};
