// Small SoundFont files written from a description: the fuzzers' seed corpus and the tests'
// fixtures (drum kits with a sample or two, and damaged or oversized forms of them), so that no
// font has to be downloaded or kept in the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundfont/sf2_format.h"

// Generator numbers, sample types and chunk ids are the format's (soundfont/sf2_format.h).
namespace testfont {

using Bytes = std::vector<unsigned char>;

struct Generator {
    std::uint16_t oper = 0;
    std::uint16_t amount = 0; // a range is lo | hi << 8
};

struct Modulator {
    std::uint16_t source = 0, dest = 0;
    std::int16_t amount = 0;
    std::uint16_t amountSource = 0, transform = 0;
};

struct Zone {
    std::vector<Generator> generators;
    std::vector<Modulator> modulators;
};

struct Preset {
    std::string name;
    std::uint16_t program = 0, bank = 0;
    std::vector<Zone> zones;
};

struct Instrument {
    std::string name;
    std::vector<Zone> zones;
};

struct SampleHeader {
    std::string name;
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // SF3: start and end in bytes
    std::uint32_t rate = 22050;
    std::uint8_t pitch = 60;
    std::int8_t correction = 0;
    std::uint16_t link = 0, type = sf2::kMono;
};

struct FontSpec {
    std::uint16_t major = 2, minor = 1; // 3 for Ogg Vorbis samples
    std::string name = "Velmiro test kit";
    Bytes samples;   // the 'smpl' chunk
    Bytes samples24; // the 'sm24' chunk, written when not empty
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<SampleHeader> sampleHeaders;
    // Forms the format allows and FluidSynth reads alike: every zone, generator and modulator
    // index counted from this rather than 0, and the generator and modulator chunks without
    // their terminal record.
    std::uint16_t indexBase = 0;
    bool terminalRecords = true;
};

// The file, with the terminal records and every index worked out from the lists.
Bytes Write(const FontSpec& font);

// A General MIDI drum kit (bank 128, program 0): a bass drum on key 36 and, with two samples,
// a looped snare on key 38; each sample a few hundred frames at 22050 Hz.
FontSpec DrumKit(unsigned samples = 1);

// The same kit as a SoundFont 3 file, its samples compressed with Ogg Vorbis.
FontSpec DrumKitSf3(unsigned samples = 1);

// Where a chunk's header (or a list's, by its form) starts, as the reader finds it, or npos.
std::size_t FindChunk(const Bytes& font, const char* id);
void Put32(Bytes& font, std::size_t at, std::uint32_t value);
std::uint32_t Get32(const Bytes& font, std::size_t at);

// The font with a chunk's data cut or grown (with zeros) to `size` bytes, and the sizes of the
// lists around it to match: a font with a million presets costs no more than writing it.
Bytes ResizeChunk(Bytes font, const char* id, std::size_t size);

bool WriteFile(const std::string& path, const Bytes& bytes);

} // namespace testfont
