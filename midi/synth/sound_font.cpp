#include "sound_font.h"

#include <fluidsynth.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::vector<std::string> SoundFontCandidates(const std::string& choice)
{
    std::vector<std::string> paths;
    if (!choice.empty())
        paths.push_back(choice);
    for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/FluidR3_GM.sf3",
                          "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        paths.emplace_back(p);
    return paths;
}

std::string SoundFontProblem(const std::string& path)
{
    if (::access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    if (!fluid_is_soundfont(path.c_str()))
        return "not a SoundFont file";
    return {};
}

SoundFontSearch FindSoundFont(const std::string& choice)
{
    std::vector<std::string> standard = SoundFontCandidates({});
    return FindSoundFont(choice, standard);
}

SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places)
{
    std::vector<std::string> paths;
    if (!choice.empty())
        paths.push_back(choice);
    paths.insert(paths.end(), places.begin(), places.end());
    SoundFontSearch search;
    for (const std::string& path : paths) {
        search.tried.push_back(path);
        if (SoundFontProblem(path).empty()) {
            search.found = path;
            break;
        }
    }
    return search;
}
