// Where the built-in synthesizer finds its General MIDI sound font: the player's choice, or else
// the system's default font, then the fonts Debian's packages install.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "soundfont/font_check.h"

struct SoundFontSearch {
    std::string found;                  // empty when no usable font was found
    std::vector<std::string> tried;     // every path looked at, in order, the found one last
    std::vector<SoundFontCheck> checks; // what each tried path was found to be, same order
    bool named = false;                 // the player named the font: nothing else was looked at
    // The found font as it was read for the check, where it is a SoundFont (another RIFF form
    // is its reader's to read).
    std::shared_ptr<const SoundFontFile> file;
};

// The places the system's General MIDI fonts are looked for, in order.
std::vector<std::string> StandardSoundFonts();

// A font the player names is the only one looked at: when it cannot be used, the search fails
// with its reason rather than playing some other font. Without a choice, the first usable font
// of the places given (StandardSoundFonts() when none are).
SoundFontSearch FindSoundFont(const std::string& choice, const OtherRiffForms& otherForms,
                              const std::vector<std::string>& places = StandardSoundFonts());
