// The SoundFont 2 file format as velmiro reads and writes it, each name defined once: the ids of
// its chunks and the size of their records, the fields of the records it looks into, the
// generator numbers and sample types it acts on, and the little-endian reading and writing of
// numbers. What the bytes mean together is the reader's (sound_font_file.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sf2 {

// A chunk id: four bytes, text in every chunk the format defines.
using ChunkId = std::array<char, 4>;

constexpr ChunkId Id(const char (&text)[5])
{
    return {text[0], text[1], text[2], text[3]};
}

inline bool IsId(const unsigned char* bytes, const ChunkId& id)
{
    return std::memcmp(bytes, id.data(), id.size()) == 0;
}

inline constexpr ChunkId kRiff = Id("RIFF");
inline constexpr ChunkId kList = Id("LIST");
inline constexpr ChunkId kSfbk = Id("sfbk"); // the form of a SoundFont file
inline constexpr ChunkId kInfo = Id("INFO");
inline constexpr ChunkId kSdta = Id("sdta");
inline constexpr ChunkId kPdta = Id("pdta");
inline constexpr ChunkId kSmpl = Id("smpl");
inline constexpr ChunkId kSm24 = Id("sm24");
inline constexpr ChunkId kIfil = Id("ifil"); // the format's version
inline constexpr ChunkId kIver = Id("iver"); // the sample ROM's version
inline constexpr ChunkId kIcmt = Id("ICMT"); // the one long text
inline constexpr ChunkId kIsng = Id("isng");
inline constexpr ChunkId kInam = Id("INAM");

// The three lists of a SoundFont file, in the order they must come.
inline constexpr std::array<ChunkId, 3> kLists{kInfo, kSdta, kPdta};

// The chunks of the INFO list that the format defines (and FluidSynth reads); any other is damage.
inline constexpr std::array<ChunkId, 11> kInfoChunks{Id("ifil"), Id("isng"), Id("INAM"), Id("irom"),
                                                     Id("iver"), Id("ICRD"), Id("IENG"), Id("IPRD"),
                                                     Id("ICOP"), Id("ICMT"), Id("ISFT")};
// INFO chunks hold texts of even length up to this; ICMT up to 65536.
inline constexpr std::uint32_t kMostInfoText = 256;
inline constexpr std::uint32_t kMostComment = 65536;

// The nine chunks of the preset data, in the order they must come, with their record sizes.
enum PresetChunk { Phdr, Pbag, Pmod, Pgen, Inst, Ibag, Imod, Igen, Shdr, kPresetChunkCount };
struct PresetChunkFormat {
    ChunkId id;
    unsigned record;
};
inline constexpr std::array<PresetChunkFormat, kPresetChunkCount> kPresetChunks{{
    {Id("phdr"), 38},
    {Id("pbag"), 4},
    {Id("pmod"), 10},
    {Id("pgen"), 4},
    {Id("inst"), 22},
    {Id("ibag"), 4},
    {Id("imod"), 10},
    {Id("igen"), 4},
    {Id("shdr"), 46},
}};

// Fields of the records, as byte offsets.
inline constexpr unsigned kNameSize = 20;       // phdr, inst, shdr: a name of up to 20 bytes first
inline constexpr unsigned kPhdrProgram = 20;    // uint16
inline constexpr unsigned kPhdrBank = 22;       // uint16
inline constexpr unsigned kPhdrFirstZone = 24;  // uint16: its first record of pbag
inline constexpr unsigned kInstFirstZone = 20;  // uint16: its first record of ibag
inline constexpr unsigned kBagFirstGen = 0;     // uint16: the zone's first generator
inline constexpr unsigned kBagFirstMod = 2;     // uint16: the zone's first modulator
inline constexpr unsigned kGenOper = 0;         // uint16: the generator's number
inline constexpr unsigned kGenAmount = 2;       // uint16, or a range: low byte, high byte
inline constexpr unsigned kShdrStart = 20;      // uint32, in sample points (SoundFont 3: bytes)
inline constexpr unsigned kShdrEnd = 24;        // uint32
inline constexpr unsigned kShdrLoopStart = 28;  // uint32
inline constexpr unsigned kShdrLoopEnd = 32;    // uint32
inline constexpr unsigned kShdrRate = 36;       // uint32
inline constexpr unsigned kShdrPitch = 40;      // uint8
inline constexpr unsigned kShdrCorrection = 41; // int8
inline constexpr unsigned kShdrLink = 42;       // uint16
inline constexpr unsigned kShdrType = 44;       // uint16

// Generator numbers velmiro's code and its test fonts use.
enum Generator : std::uint16_t {
    kPan = 17,
    kReleaseVolEnv = 38,
    kInstrument = 41, // a preset zone's last generator: the instrument it plays
    kKeyRange = 43,   // counts only as a zone's first generator
    kVelRange = 44,   // counts only as the first, or right after the key range
    kSampleId = 53,   // an instrument zone's last generator: the sample it plays
    kSampleModes = 54,
    kRootKey = 58,
};

// Sample types; kOggVorbis is SoundFont 3's compressed sample.
enum SampleType : std::uint16_t {
    kMono = 1,
    kRight = 2,
    kLeft = 4,
    kLinked = 8,
    kOggVorbis = 0x10,
    kRom = 0x8000,
};

inline std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void Put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(unsigned char* p, std::uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace sf2
