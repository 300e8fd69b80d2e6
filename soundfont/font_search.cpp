/*
 * Tries font paths in order and stops at the first that CheckSoundFont finds usable, noting each
 * path beside its verdict so that a failed search can be explained path by path.
 */
#include "font_search.h"

std::vector<std::string> StandardSoundFonts()
{
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
            "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3_GM.sf3",
            "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

SoundFontSearch FindSoundFont(const std::string& choice, const OtherRiffForms& otherForms,
                              const std::vector<std::string>& places)
{
    SoundFontSearch search;
    search.named = !choice.empty();
    const std::vector<std::string> paths = search.named ? std::vector<std::string>{choice} : places;
    for (const std::string& path : paths) {
        search.tried.push_back(path);
        // Refused paths leave search.file untouched, so it stays null until a SoundFont passes.
        search.checks.push_back(CheckSoundFont(path, otherForms, &search.file));
        if (search.checks.back().Usable()) {
            search.found = path;
            break;
        }
    }
    return search;
}
