// Where the built-in synthesizer finds its General MIDI sound font: the user's choice first,
// then the system's default font, then the fonts Debian's packages install.
#pragma once

#include <string>
#include <vector>

struct SoundFontSearch {
    std::string found;              // empty when no usable font was found
    std::vector<std::string> tried; // every path looked at, in order, the found one last
};

// The paths in the order they are tried; `choice` (may be empty) comes first.
std::vector<std::string> SoundFontCandidates(const std::string& choice);

// The first candidate that is readable and really a SoundFont file.
SoundFontSearch FindSoundFont(const std::string& choice);
// The same over `choice` and the given places instead of the standard ones.
SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places);

// Empty when the file can be used as a sound font, otherwise an English reason.
std::string SoundFontProblem(const std::string& path);
