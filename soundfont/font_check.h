// What is wrong with a file that cannot be used as a General MIDI sound font, in words a player
// can act on: missing, not a file, unreadable, not a SoundFont, damaged where the reader finds it
// not holding together (which FluidSynth otherwise finds only while loading, and, failing, hands
// the file to its DLS reader, which prints to stderr), or too big to load in reasonable time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "soundfont/byte_source.h"
#include "soundfont/sound_font_file.h"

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

// Whether a reader of other RIFF forms takes a file that is RIFF but no SoundFont: FluidSynth
// reads DLS with libinstpatch. Null: no such reader, and the file is not a sound font.
using OtherRiffForms = std::function<bool(const std::string& path)>;

// The bytes of a file of the SoundFont form, read whole as the reader reads them: usable, damaged
// or too big, with where, in English. A usable font is handed back in `file`, where one is given.
SoundFontCheck CheckSoundFontBytes(ByteSource& bytes, std::shared_ptr<const SoundFontFile>* file = nullptr);

// The file: its type and first bytes, then, if it is a SoundFont, all of it (CheckSoundFontBytes).
// A usable SoundFont is handed back in `file`, where one is given; other RIFF forms that
// `otherForms` takes are usable without one.
SoundFontCheck CheckSoundFont(const std::string& path, const OtherRiffForms& otherForms,
                              std::shared_ptr<const SoundFontFile>* file = nullptr);

// Empty when the file's type and first bytes are those of a sound font, otherwise the English
// reason. Costs nothing even for a large font.
std::string SoundFontProblem(const std::string& path, const OtherRiffForms& otherForms);
