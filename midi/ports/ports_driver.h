// The system's MIDI output ports (ALSA sequencer, through RtMidi's C functions, loaded only where
// the sequencer is there) as a MIDI driver: device n is the n-th port in the order RtMidi lists
// them. RtMidi's C functions catch what its classes throw and say so in their `ok`; every call is
// turned into a code here, so nothing is thrown across the interface.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_driver.h"

struct RtMidiWrapper;

// A driver whose devices are named MIDI output ports: the system's below, or a test's stand-in.
class MidiPorts : public MidiDriver {
public:
    // The names of devices 0..GetNumDevs()-1, listed afresh.
    virtual std::vector<std::string> PortNames() = 0;
};

class PortsDriver : public MidiPorts {
public:
    PortsDriver();
    ~PortsDriver() override;

    // 0 where no MIDI system answers (no sequencer in a container, say).
    unsigned GetNumDevs() override;
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override;
    // A port that vanished while open swallows the message quietly.
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override;
    // All notes off and reset all controllers on every channel.
    MidiResult Reset(MidiOutHandle handle) override;
    MidiResult Close(MidiOutHandle handle) override;
    std::string DescribeError(MidiResult code) override;

    std::vector<std::string> PortNames() override;

private:
    struct Port;

    RtMidiWrapper* Lister();
    Port* Find(MidiOutHandle handle);

    struct FreeRtMidi {
        void operator()(RtMidiWrapper* out) const;
    };
    std::unique_ptr<RtMidiWrapper, FreeRtMidi> m_lister;
    bool m_listerTried = false;
    std::vector<std::unique_ptr<Port>> m_open;
    std::map<MidiResult, std::string> m_details;
};
