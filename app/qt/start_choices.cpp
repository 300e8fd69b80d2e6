/*
 * Settles the sound font, the audio driver and the output one after another, each on its own. A
 * command-line value is taken as it stands; a remembered one must first pass a check, and one that
 * fails leaves its field at the default and adds a line to the fallbacks. An output is remembered
 * by name, so it is looked up in the driver's present list to get its index.
 */
#include "start_choices.h"

#include <regex>

namespace {

// "FLUID Synth (1234):Synth input port (1234:0) 128:0" without its last word, the ALSA
// sequencer's address of the port.
std::string WithoutAddress(const std::string& name)
{
    // The match is tied to the end of the name: " 128:0" goes, while "(1234:0)" further in stays
    // and must still agree.
    static const std::regex address(R"( \d+:\d+$)");
    return std::regex_replace(name, address, "");
}

} // namespace

std::optional<std::uint32_t> FindOutput(const std::vector<std::string>& names, const std::string& name)
{
    // The whole list is searched for the exact name first, so a port still at its old address wins
    // even when another differs from it only there.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<std::uint32_t>(i);
    const std::string wanted = WithoutAddress(name);
    std::optional<std::uint32_t> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (WithoutAddress(names[i]) != wanted)
            continue;
        if (found)
            return std::nullopt; // two ports of that name: neither is surely the one
        found = static_cast<std::uint32_t>(i);
    }
    return found;
}

std::string OutputRange(unsigned count)
{
    // Zero is handled apart because count - 1 would wrap around in unsigned arithmetic.
    if (count == 0)
        return "there is none";
    if (count == 1)
        return "there is one: 0";
    return "there are " + std::to_string(count) + ": 0 to " + std::to_string(count - 1);
}

StartChoices ResolveStartChoices(const CommandLine& commandLine, const RememberedChoices& remembered,
                                 LinuxMidiDriver& driver)
{
    StartChoices start;
    start.soundFont = commandLine.midi.soundFont;
    start.audioDriver = commandLine.midi.audioDriver;

    if (start.soundFont.empty() && !remembered.soundFont.empty()) {
        // Only the remembered value is put into these options, so a problem found is about it
        // alone.
        LinuxMidiOptions font;
        font.soundFont = remembered.soundFont;
        if (std::optional<std::string> problem = CheckLinuxMidiOptions(font))
            start.fallbacks.push_back(*problem);
        else
            start.soundFont = remembered.soundFont;
    }

    if (start.audioDriver.empty() && !remembered.audioDriver.empty()) {
        LinuxMidiOptions audio;
        audio.audioDriver = remembered.audioDriver;
        std::optional<std::string> problem = CheckLinuxMidiOptions(audio);
        if (!problem) {
            const std::string reason = AudioDriverProblem(remembered.audioDriver);
            if (!reason.empty())
                problem = "audio driver '" + remembered.audioDriver + "' cannot play: " + reason;
        }
        if (problem)
            start.fallbacks.push_back(*problem);
        else
            start.audioDriver = remembered.audioDriver;
    }

    // The number is not checked against the list here; InitInstance has already refused one out of
    // range.
    if (commandLine.midiOutput) {
        start.deviceId = *commandLine.midiOutput;
    } else if (!remembered.midiOutput.empty() && remembered.midiOutput != BuiltInSynthName()) {
        const std::vector<std::string> names = driver.DeviceNames();
        if (std::optional<std::uint32_t> id = FindOutput(names, remembered.midiOutput))
            start.deviceId = *id;
        else
            start.fallbacks.push_back("no such MIDI output '" + remembered.midiOutput + "' (" +
                                      OutputRange(static_cast<unsigned>(names.size())) + "); see --list-midi-outputs.");
    }
    return start;
}
