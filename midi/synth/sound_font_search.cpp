// Where the synthesizer looks for its font, and what FluidSynth itself says of a file: the part
// of the font checks that needs FluidSynth loaded.
#include "sound_font.h"

#include <fluidsynth.h>

bool SynthReadsOtherRiffForm(const std::string& path)
{
    return fluid_is_soundfont(path.c_str());
}

SoundFontCheck CheckSoundFont(const std::string& path)
{
    // The second argument selects another overload, so this is no recursion; the function goes
    // along as a pointer for that check to call.
    return CheckSoundFont(path, &SynthReadsOtherRiffForm);
}

std::vector<std::string> SoundFontCandidates(const std::string& choice)
{
    std::vector<std::string> paths;
    if (!choice.empty())
        paths.push_back(choice);
    // Order is preference: the search stops at the first usable font.
    for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3_GM.sf3",
                          "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        paths.emplace_back(p);
    return paths;
}

SoundFontSearch FindSoundFont(const std::string& choice)
{
    // The empty argument keeps the choice out of the places; the other overload handles it.
    return FindSoundFont(choice, SoundFontCandidates({}));
}

SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places)
{
    SoundFontSearch search;
    search.named = !choice.empty();
    // A named choice leaves exactly one path, so SynthDriver::Open can read front() of both lists.
    const std::vector<std::string> paths = search.named ? std::vector<std::string>{choice} : places;
    for (const std::string& path : paths) {
        search.tried.push_back(path);
        // Pushed in step with tried, since callers use one index for both.
        search.checks.push_back(CheckSoundFont(path));
        if (search.checks.back().Usable()) {
            // If the third path is the first usable one, tried ends with three entries.
            search.found = path;
            break;
        }
    }
    return search;
}
