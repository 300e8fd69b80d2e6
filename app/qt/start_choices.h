// The MIDI output, sound font and audio driver a run starts with. Each command-line option wins
// over what the player chose in an earlier run's menu; a remembered choice that can no longer be
// used (a port unplugged, a font deleted, an audio output gone) gives way to the default, with
// the message the same option would get, and the run starts all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "devices/device_list.h"
#include "remembered_choices.h"

struct StartChoices {
    std::uint32_t deviceId = 0;
    std::string soundFont;   // the built-in synthesizer's; empty: the default
    std::string audioDriver; // empty: the first that starts
    // One English line for each remembered choice that was not used, saying why.
    std::vector<std::string> fallbacks;
};

// Lists the devices only to find a remembered port (not for the built-in synthesizer), and tries a remembered audio
// driver's output only when no option names one.
StartChoices ResolveStartChoices(const CommandLine& commandLine, const RememberedChoices& remembered,
                                 LinuxMidiDriver& driver);

// The device of that name among the listed ones: the same name, or else the one port whose name
// differs only in its sequencer address ("client:port"), which changes when a program restarts.
std::optional<std::uint32_t> FindOutput(const std::vector<std::string>& names, const std::string& name);

// "there are 3: 0 to 2", for the message about a device that is not there.
std::string OutputRange(unsigned count);
