// Where the built-in synthesizer finds its General MIDI sound font (the player's choice, or else
// the system's default font, then the fonts Debian's packages install), and what is wrong with a
// file that cannot be used as one, in words a player can act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SoundFontFault {
    None,
    Missing,
    Directory,
    NotRegularFile,
    Unreadable,
    NotASoundFont, // the first bytes are not a SoundFont's
    Damaged,       // it starts like one, but its chunks do not hold together (cut short, overwritten)
    TooBig,        // whole, but with more presets, zones or samples than loading could take in time
};

struct SoundFontCheck {
    SoundFontFault fault = SoundFontFault::None;
    std::string detail; // English: the system's error text, or where the file is damaged

    bool Usable() const { return fault == SoundFontFault::None; }
    // One English line, e.g. "it is a directory"; empty when usable.
    std::string Reason() const;
    // The same for the synthesizer's detail box.
    std::string ReasonJapanese() const;
};

// Reads the file's type and first bytes only, so it costs nothing even for a large font.
SoundFontCheck CheckSoundFontHeader(const std::string& path);
// The header, then the layout of every chunk and the records that tie them together, which
// FluidSynth otherwise finds broken only while loading (and, failing, hands the file to its DLS
// reader, which prints to stderr), and the sizes that would take its loader too long.
SoundFontCheck CheckSoundFont(const std::string& path);

// What velmiro loads at most. FluidSynth's loader keeps presets, instruments, samples and zones
// in lists it walks again for every entry it adds or looks up, so its time grows with the square
// of these counts (a font of 16000 presets took 2 s here, one instrument of 60000 zones 10 s),
// and every preset zone holds a copy of each zone of its instrument (3000 preset zones over one
// instrument of 3000 zones, a 48 kB file, took 27 s and 700 MB). The limits lie well above
// General MIDI fonts (FluidR3_GM: 189 presets, 193 instruments, 1418 samples, 1054 preset and
// 2818 instrument zones, 18082 zone copies, at most 43 zones to an instrument and 3 modulators
// to a zone; MuseScore_General_Lite.sf3 alike). The costliest font within them, every count at
// its limit and no drum kit, so that FluidSynth reads it whole, took 2 s of processor time and
// 106 MB (velmiro_seed_fonts --at-limits writes it).
struct SoundFontLimits {
    std::uint32_t presets = 4096;
    std::uint32_t instruments = 2048;
    std::uint32_t samples = 8192;
    std::uint32_t presetZones = 16384;
    std::uint32_t instrumentZones = 16384;
    std::uint32_t zonesPerInstrument = 1024;
    std::uint32_t zoneCopies = 262144;
    std::uint32_t modulatorsPerZone = 256;
};

// What the layout check reads a font through: the file, or bytes already in memory.
class SoundFontBytes {
public:
    virtual ~SoundFontBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // False when the range cannot be read whole.
    virtual bool Read(std::uint64_t offset, unsigned char* buffer, std::size_t size) = 0;
};

// The layout of a SoundFont file ('sfbk' form), down to the records of its preset data: usable,
// damaged or too big, with where, in English. Other RIFF forms are left to FluidSynth.
SoundFontCheck CheckSoundFontLayout(SoundFontBytes& bytes);

// Empty when the header check passes, otherwise its English reason.
std::string SoundFontProblem(const std::string& path);

struct SoundFontSearch {
    std::string found;                  // empty when no usable font was found
    std::vector<std::string> tried;     // every path looked at, in order, the found one last
    std::vector<SoundFontCheck> checks; // what each tried path was found to be, same order
    bool named = false;                 // the player named the font: nothing else was looked at
};

// The paths in the order they are tried; `choice` (may be empty) comes first.
std::vector<std::string> SoundFontCandidates(const std::string& choice);

// A font the player names is the only one looked at: when it cannot be used, the search fails
// with its reason rather than playing some other font. Without a choice, the first usable font
// of the standard places (or the given ones).
SoundFontSearch FindSoundFont(const std::string& choice);
SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places);
