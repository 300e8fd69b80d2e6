// The device list's option checks and names, which need none of the devices' libraries: the
// program checks its command line with them before it loads those.
#include "linux_midi.h"

#include "midi/synth/synth_driver.h"

std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions& options, OtherRiffFormCheck otherForms)
{
    if (!options.audioDriver.empty() && !FindAudioDriver(options.audioDriver))
        return "unknown audio driver '" + options.audioDriver + "' (choose one of: " + AudioDriverNameList() + ")";
    if (!options.soundFont.empty()) {
        std::string problem = SoundFontProblem(options.soundFont, otherForms);
        if (!problem.empty())
            return "cannot use sound font '" + options.soundFont + "': " + problem;
    }
    return std::nullopt;
}

std::string BuiltInSynthName()
{
    return SynthDriver::kDeviceName;
}
