// The system's MIDI output ports as a MIDI driver: first the ALSA sequencer's (through RtMidi's C
// functions, loaded only where the sequencer is there), in the order RtMidi lists them, then
// other programs' JACK MIDI inputs where a JACK server runs (jack_midi.h), named "client:port
// (JACK)". RtMidi's C functions catch what its classes throw and say so in their `ok`; every call
// is turned into a code here, so nothing is thrown across the interface.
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

    // 0 where no MIDI system answers (no sequencer in a container, say). JACK's inputs are
    // counted as PortNames last listed them: a count never waits on a JACK server, and one that
    // is never listed is never asked.
    unsigned GetNumDevs() override;
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override;
    // A port that vanished while open swallows the message quietly.
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override;
    // All notes off and reset all controllers on every channel.
    MidiResult Reset(MidiOutHandle handle) override;
    MidiResult Close(MidiOutHandle handle) override;
    std::string DescribeError(MidiResult code) override;

    std::vector<std::string> PortNames() override;

    static constexpr const char* kJackSuffix = " (JACK)";

private:
    struct Port;

    RtMidiWrapper* Lister();
    std::vector<std::string> AlsaNames();
    std::vector<std::string> JackInputs();
    // False where the sequencer refused it; a JACK input's queue takes every message.
    bool Send(Port& port, const unsigned char* bytes, unsigned length);
    Port* Find(MidiOutHandle handle);

    struct FreeRtMidi {
        void operator()(RtMidiWrapper* out) const;
    };
    std::unique_ptr<RtMidiWrapper, FreeRtMidi> m_lister;
    bool m_listerTried = false;
    std::unique_ptr<class JackMidiPorts> m_jack; // made the first time JACK is listed
    std::size_t m_jackListed = 0;                // inputs at the last listing
    std::vector<std::unique_ptr<Port>> m_open;
    std::map<MidiResult, std::string> m_details;
};
