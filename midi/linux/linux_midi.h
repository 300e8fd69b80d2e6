// The Linux program's MIDI outputs as one device list: device 0 is the built-in synthesizer,
// devices 1..N are the system's MIDI output ports, in the order the system lists them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_driver.h"

struct LinuxMidiOptions {
    std::string soundFont;   // --soundfont PATH; empty: search the standard places
    std::string audioDriver; // --audio-driver NAME; empty: the first audio driver that starts
    bool verbose = false;    // --verbose: report the chosen audio driver and its latency on stderr
};

// A clear one-line English message for an option the drivers cannot use (unknown audio
// driver; a sound font that is missing, a directory, unreadable or no SoundFont at all), or
// nothing when the options are usable. Only the file's first bytes are read here: a font that is
// damaged further in is found when the synthesizer opens, and told in its boxes.
std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions& options);

class LinuxMidiDriver : public MidiDriver {
public:
    // Human-readable names of devices 0..GetNumDevs()-1, for --list-midi-outputs.
    virtual std::vector<std::string> DeviceNames() = 0;
};

std::unique_ptr<LinuxMidiDriver> CreateLinuxMidiDriver(const LinuxMidiOptions& options);
