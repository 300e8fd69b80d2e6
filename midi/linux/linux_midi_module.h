// The device list as a module of its own (velmiro-devices.so), which the program loads from its
// installation while its window is being made: FluidSynth, the sound servers' clients and RtMidi
// come with the module, so the program's own start does not wait for the dynamic loader to map
// and bind them. The module and the program are built together; this table is all they share.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "linux_midi.h"

struct LinuxMidiModule {
    std::unique_ptr<LinuxMidiDriver> (*createDriver)(const LinuxMidiOptions& options);
    std::string (*audioDriverProblem)(std::string_view name);
    bool (*readsOtherRiffForm)(const std::string& path);
};

// The module's one exported symbol.
extern "C" const LinuxMidiModule* velmiro_linux_midi_module();
inline constexpr const char* kLinuxMidiModuleEntry = "velmiro_linux_midi_module";
