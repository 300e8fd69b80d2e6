// The one reader of SoundFont files (the RIFF form 'sfbk'; SoundFont 3 is the same with
// compressed samples): where their lists and chunks lie, and their preset data as records tied
// together into presets, instruments, zones and samples. The check, the narrowing to the bass
// drum and the tests' fixtures all read fonts through it, so a font means one thing to all of
// them, and that is what FluidSynth's own loader (fluid_sffile.c) makes of it:
//
//  - The RIFF size is the file's size. The INFO, sdta and pdta lists follow each other in that
//    order, each inside the file. INFO holds only the chunks the format defines, each inside the
//    list, 'ifil' and 'iver' of 4 bytes, the texts of an even length up to 256 bytes (ICMT 65536),
//    and 'ifil' names version 2 or 3. A non-empty sdta list begins with its 'smpl' chunk.
//  - pdta holds the nine preset-data chunks in their order, each inside the list and made of
//    whole records.
//  - phdr, inst and shdr end with a terminal record, and pbag and ibag with a terminal bag, so
//    none of them is empty.
//  - A header's zones run from its zone index up to the next header's. The indices never go back
//    and count from the first header's: FluidSynth takes the bags in order from the first record,
//    whatever index the first header gives. The bag chunk holds a record for every zone and the
//    terminal one.
//  - A zone's generators and modulators run likewise from its bag's indices up to the next bag's,
//    counted from the first bag's. The generator and modulator chunks hold a record for each and
//    may leave out their terminal record (and so be empty).
//  - Within a zone a key range counts only as the first generator, a velocity range only as the
//    first or right after the key range; the instrument generator (of a preset zone) or the sample
//    generator (of an instrument zone) ends the zone, and what follows it is dropped. A zone
//    without one is a global zone when it is its owner's first, and is dropped otherwise.
//  - Every zone of a preset names an instrument that exists, and every zone of an instrument that
//    a preset plays names a sample that exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "soundfont/byte_source.h"
#include "soundfont/sf2_format.h"

// A chunk or list in the file: where its header begins, and the size its header gives.
struct SoundFontChunk {
    sf2::ChunkId id{};
    sf2::ChunkId form{}; // a list's form; zeros for a chunk
    std::uint64_t at = 0;
    std::uint32_t size = 0;

    std::uint64_t Data() const { return at + 8; } // a list's form comes first in its data
    std::uint64_t End() const { return at + 8 + size; }
};

// How the file's first 12 bytes read.
enum class RiffForm { SoundFont, OtherRiff, NotRiff };
RiffForm ReadRiffForm(ByteSource& bytes);

// Where the lists and chunks of a SoundFont file lie, read from their headers alone.
class SoundFontLayout {
public:
    // The layout of the file; nothing, with the English detail of where it does not hold
    // together, when it does not. Call on a file of the SoundFont form.
    static std::optional<SoundFontLayout> Read(ByteSource& bytes, std::string* damage);

    std::uint64_t FileSize() const { return m_fileSize; }
    const SoundFontChunk& List(std::size_t index) const { return m_lists[index]; } // in sf2::kLists' order
    const SoundFontChunk& PresetChunk(sf2::PresetChunk c) const { return m_presetChunks[c]; }
    std::uint32_t Records(sf2::PresetChunk c) const { return m_presetChunks[c].size / sf2::kPresetChunks[c].record; }
    // The 'smpl' chunk's data size: 0 in a font without samples (one for a sample ROM).
    std::uint32_t SampleChunkSize() const { return m_sampleChunkSize; }
    unsigned MajorVersion() const { return m_major; }
    // Every chunk and list read, in file order: the RIFF header first.
    const std::vector<SoundFontChunk>& Chunks() const { return m_chunks; }
    // The first chunk or list of that id, or null.
    const SoundFontChunk* Find(const sf2::ChunkId& id) const;

private:
    std::uint64_t m_fileSize = 0;
    std::array<SoundFontChunk, 3> m_lists{};
    std::array<SoundFontChunk, sf2::kPresetChunkCount> m_presetChunks{};
    std::uint32_t m_sampleChunkSize = 0;
    unsigned m_major = 0;
    std::vector<SoundFontChunk> m_chunks;
};

// A zone as FluidSynth takes it (see the rules above).
struct SoundFontZone {
    std::size_t firstGen = 0, endGen = 0; // the generators kept: up to its instrument or sample
    std::size_t firstMod = 0, endMod = 0;
    int keyLo = 0, keyHi = 127;
    int velLo = 0, velHi = 127;
    int target = -1;              // the instrument or sample it plays; -1 for none
    std::size_t targetRecord = 0; // the generator that names it

    bool Plays(int key) const { return target >= 0 && keyLo <= key && key <= keyHi; }
    bool Plays(int key, int velocity) const { return Plays(key) && velLo <= velocity && velocity <= velHi; }
};

// The preset data of a font, read once and held as records.
class PresetData {
public:
    enum class Level { Preset, Instrument };

    // What the reader refuses to read at all, from the counts alone (0: no limit).
    struct Limits {
        std::uint32_t presets = 0, instruments = 0, samples = 0;
        std::uint32_t presetZones = 0, instrumentZones = 0;
        std::uint32_t modulatorsPerZone = 0;
    };
    struct Fault {
        bool tooBig = false; // over a limit; otherwise damaged
        std::string detail;  // English
    };

    // The font's preset data; null with the fault when it does not hold together or is over a
    // limit.
    static std::shared_ptr<const PresetData> Read(ByteSource& bytes, const SoundFontLayout& layout,
                                                  const Limits& limits, Fault* fault);

    // Presets or instruments, without the terminal header.
    std::size_t Owners(Level level) const { return m_levels[Index(level)].owners; }
    std::string Name(Level level, std::size_t owner) const;
    std::uint16_t Bank(std::size_t preset) const;
    std::uint16_t Program(std::size_t preset) const;
    // The zones of owner i are FirstZone(i) up to FirstZone(i + 1).
    std::size_t FirstZone(Level level, std::size_t owner) const { return m_levels[Index(level)].firstZone[owner]; }
    std::size_t Zones(Level level) const { return m_levels[Index(level)].firstZone.back(); }
    SoundFontZone Zone(Level level, std::size_t zone) const;
    // A zone's first modulator, for a zone index up to Zones() (the end of the last).
    std::size_t FirstModulator(Level level, std::size_t zone) const { return m_levels[Index(level)].firstMod[zone]; }

    // Samples, without the terminal header.
    std::size_t Samples() const { return Records(sf2::Shdr) - 1; }

    // The raw records of a chunk: for copying them.
    std::size_t Records(sf2::PresetChunk c) const { return m_counts[c]; }
    const unsigned char* Record(sf2::PresetChunk c, std::size_t i) const
    {
        return m_chunks[c].data() + i * sf2::kPresetChunks[c].record;
    }

private:
    struct Levels {
        std::size_t owners = 0;
        std::vector<std::size_t> firstZone; // per owner, and one past the last
        std::vector<std::size_t> firstGen;  // per zone, and one past the last
        std::vector<std::size_t> firstMod;
    };
    static constexpr std::size_t Index(Level level) { return level == Level::Preset ? 0 : 1; }
    std::optional<Fault> ReadLevel(ByteSource& bytes, const SoundFontLayout& layout, Level level, const Limits& limits);
    std::optional<Fault> CheckReferences() const;

    // Reads a chunk's records, once its size has been found sound.
    bool ReadChunk(ByteSource& bytes, const SoundFontLayout& layout, sf2::PresetChunk c);

    std::array<std::vector<unsigned char>, sf2::kPresetChunkCount> m_chunks;
    std::array<std::size_t, sf2::kPresetChunkCount> m_counts{};
    std::array<Levels, 2> m_levels;
};

// A font read whole: its layout and its preset data.
struct SoundFontFile {
    SoundFontLayout layout;
    std::shared_ptr<const PresetData> presets;
};
