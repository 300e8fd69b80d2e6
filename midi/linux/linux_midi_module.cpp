// The module's entry: the device list and its library's answers, as the program calls them.
#include "linux_midi_module.h"

namespace {

std::unique_ptr<LinuxMidiDriver> CreateDriver(const LinuxMidiOptions& options)
{
    return CreateLinuxMidiDriver(options);
}

constexpr LinuxMidiModule kModule{&CreateDriver, &AudioDriverProblem, &SynthReadsOtherRiffForm};

} // namespace

extern "C" __attribute__((visibility("default"))) const LinuxMidiModule* velmiro_linux_midi_module()
{
    return &kModule;
}
