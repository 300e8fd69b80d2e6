// Reading only what can sound: a SoundFont file shown to FluidSynth as holding one preset with
// only the zones that one key plays. Up to its preset data the view is the file itself, so every
// sample keeps its place and dynamic sample loading reads just the samples those zones name; the
// preset data is built here from the file's own, as the reader reads it. A font that cannot be
// narrowed (no single preset of that bank and number) is read whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "soundfont/byte_source.h"
#include "soundfont/sound_font_file.h"

// The one sound kept: a key of one preset, at every velocity.
struct FontNarrowing {
    int bank = 0;
    int program = 0;
    int key = 0;
};

// How much of the font the view keeps, next to the whole.
struct NarrowingSummary {
    unsigned presets = 0, presetsInFont = 0;
    unsigned instruments = 0, instrumentsInFont = 0;
    unsigned samples = 0, samplesInFont = 0;
    std::uint64_t sampleBytes = 0, sampleBytesInFont = 0;
    bool compressed = false; // a kept sample is Ogg Vorbis, which only decoding proves sound
    // A kept preset zone and one of its instrument's play the key at velocity 127, with a sample
    // FluidSynth keeps: FluidSynth starts a voice for the strongest strike.
    bool soundsAtFullVelocity = false;
};

class NarrowedFont {
public:
    // The view of a font as read for its check; null, with an English reason, when it cannot be
    // narrowed.
    static std::shared_ptr<const NarrowedFont> Build(const SoundFontFile& font, const FontNarrowing& narrowing,
                                                     std::string* why);

    std::uint64_t Size() const { return m_passThrough + m_presetData.size(); }
    // Fills `count` bytes of the view from `offset`, reading the file's part from `file`.
    bool Read(ByteSource& file, std::uint64_t offset, void* buffer, std::size_t count) const;
    const NarrowingSummary& Summary() const { return m_summary; }

private:
    NarrowedFont() = default;

    std::uint64_t m_passThrough = 0;         // bytes [0, m_passThrough) are the file's own...
    unsigned char m_riffSize[4] = {};        // ...but for the RIFF size, which counts the view
    std::vector<unsigned char> m_presetData; // the 'pdta' list that follows them
    NarrowingSummary m_summary;
};
