/*
 * Judges whether a file can be loaded as a SoundFont and picks the first usable one from a list of
 * paths. Check tests the path, the file kind and the RIFF header. For a full check it then wraps
 * the open file in FileBytes and passes it to CheckSoundFontLayout. That function walks the three
 * top lists, then the INFO chunks, then the nine preset-data chunks, whose positions go to
 * PresetDataCheck and ReadLevel. The first fault ends the walk, and later steps index and subtract
 * without testing again because earlier ones proved the bounds, so their order matters.
 */
#include "sound_font.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <sys/stat.h>

#include "midi/synth/fluid_library.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Builds the value byte by byte, so alignment and host byte order do not matter. Each byte is
// widened before its shift, because a high byte shifted by 24 as an int would reach the sign bit.
// The bytes 04 00 01 00 give 65540.
std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Borrows the open file and does not close it, so the owner must outlive this object. The size is
// the one passed in, not measured again.
class FileBytes final : public SoundFontBytes {
public:
    FileBytes(std::FILE* f, std::uint64_t size) : m_file(f), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, unsigned char* buffer, std::size_t size) override
    {
        // Seeks to an absolute position every time, so reads may come in any order and whatever
        // was read before does not matter. A short read counts as failure, which covers ranges
        // past the end of the file.
        return ::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
               std::fread(buffer, 1, size, m_file) == size;
    }

private:
    std::FILE* m_file;
    std::uint64_t m_size;
};

// A chunk id as it reads, quoted; an id that is not text shows as its bytes, so garbage reads
// as garbage.
std::string Id(const unsigned char* p)
{
    // Printable ASCII only, tested on unsigned bytes. The bytes 00 01 02 FF come out as
    // 0x000102FF, which with its terminator takes 11 of the 16 characters below.
    bool text = true;
    for (int i = 0; i < 4; ++i)
        text = text && p[i] >= 0x20 && p[i] < 0x7F;
    if (text)
        return "'" + std::string(reinterpret_cast<const char*>(p), 4) + "'";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
    return hex;
}

// Compares exactly four bytes, so `p` needs no terminator, and case counts: 'info' is not 'INFO'.
bool IsId(const unsigned char* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

constexpr SoundFontLimits kLimits;

// Positions are 64-bit while sizes are the file's 32-bit fields, so a position plus a size cannot
// wrap.
struct Chunk {
    std::uint64_t at = 0; // its first data byte
    std::uint32_t size = 0;
};

SoundFontCheck Damaged(std::string detail)
{
    return {SoundFontFault::Damaged, std::move(detail)};
}

// The result is unsigned 16-bit, but it becomes an int in arithmetic, so the difference of two
// such values can be negative.
std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string Quoted(const char* id)
{
    return std::string("'") + id + "'";
}

// The INFO list as FluidSynth reads it: only the chunks the format defines, each whole inside
// the list, the sizes it allows, and a version of the format it reads (2, or 3 with compressed
// samples).
std::string InfoProblem(SoundFontBytes& bytes, std::uint64_t at, std::uint64_t end)
{
    // Ids outside this table are refused, not skipped. Order and repetition are not tested.
    static const char* const kKnown[] = {"ifil", "isng", "INAM", "irom", "iver", "ICRD",
                                         "IENG", "IPRD", "ICOP", "ICMT", "ISFT"};
    while (at < end) {
        unsigned char chunk[12];
        // The loop condition keeps `at` below `end`, so this subtraction cannot wrap. It must come
        // first, since the size test further down subtracts the same 8 bytes again.
        if (end - at < 8 || !bytes.Read(at, chunk, 8))
            return "the 'INFO' list ends inside a chunk header";
        const std::uint32_t size = Le32(chunk + 4);
        if (std::none_of(std::begin(kKnown), std::end(kKnown), [&](const char* id) { return IsId(chunk, id); }))
            return "an unknown chunk " + Id(chunk) + " in the 'INFO' list";
        if (size > end - at - 8)
            return "the " + Id(chunk) + " chunk runs past the end of the 'INFO' list";
        if (IsId(chunk, "ifil") || IsId(chunk, "iver")) {
            if (size != 4)
                return "the " + Id(chunk) + " chunk is " + std::to_string(size) + " bytes long, not 4";
        } else if (size % 2 != 0 || size > (IsId(chunk, "ICMT") ? 65536u : 256u)) {
            // An odd size is refused instead of padded, so the next chunk starts right after this
            // one's data with no rounding.
            return "the " + Id(chunk) + " chunk is " + std::to_string(size) + " bytes long";
        }
        if (IsId(chunk, "ifil")) {
            // The four version bytes go into the buffer behind the chunk header: major at 8, minor
            // at 10. The size was already found to be 4 and to fit in the list.
            if (!bytes.Read(at + 8, chunk + 8, 4))
                return "cannot read its version";
            const unsigned major = Le16(chunk + 8), minor = Le16(chunk + 10);
            if (major != 2 && major != 3)
                return "version " + std::to_string(major) + "." + std::to_string(minor) +
                       " of the format, which velmiro does not read";
        }
        // The sizes that get this far are at most 65536, so the 32-bit sum cannot wrap.
        at += 8 + size;
    }
    return {};
}

// One level of the preset data, presets or instruments, as FluidSynth hands out its records:
// each header's zones run up to the next header's zone index, each zone's generators and
// modulators up to the next zone's, all counted from the first.
struct Level {
    // The fields down to the limits are set by PresetDataCheck and tell ReadLevel how to read
    // either level with the same code.
    const char* owner;                 // "preset", "instrument"
    const char* ids[4];                // header, bag, modulator and generator chunks
    unsigned headerSize, indexAt;      // the header record, and where its zone index lies in it
    std::uint16_t reference;           // the generator naming what a zone plays: instrument, sample
    std::uint32_t maxOwners, maxZones; // from kLimits

    // Read by ReadLevel.
    std::vector<std::string> names;
    // Owner i has the zones from firstZone[i] up to, but not including, firstZone[i + 1]. Three
    // owners with 2, 0 and 3 zones give 0, 2, 2, 5.
    std::vector<std::uint32_t> firstZone; // per owner and one past the last
    // Holds the number as the file gives it, with no range check yet. It is wider than the file's
    // 16 bits so that -1 cannot be mistaken for a real index such as 65535.
    std::vector<std::int32_t> target;     // per zone: what it refers to, or -1
};

// The name field is 20 bytes and need not end in a zero, so the count stops the loop as well.
// Bytes that are not printable ASCII become '?', which keeps the messages readable.
std::string Name(const unsigned char* p)
{
    std::string name;
    for (int i = 0; i < 20 && p[i]; ++i)
        name += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    return name;
}

// `size` may be less than the chunk's own size, and then only its start is read. The buffer's old
// contents are replaced. A size of zero succeeds with an empty buffer, so callers must not index
// it then.
bool ReadChunk(SoundFontBytes& bytes, const Chunk& chunk, std::uint64_t size, std::vector<unsigned char>* data)
{
    data->resize(static_cast<std::size_t>(size));
    return size == 0 || bytes.Read(chunk.at, data->data(), data->size());
}

// Fills the result fields of `level` by appending, so it needs a fresh Level. The chunks must
// already lie inside the preset data and be made of whole records. Counts are compared before the
// data that depends on them is read or indexed.
SoundFontCheck ReadLevel(SoundFontBytes& bytes, const Chunk (&chunks)[4], Level& level)
{
    const char* const headerId = level.ids[0];
    // A 'phdr' chunk of 114 bytes is 3 records of 38, so 2 presets and the closing record.
    const std::uint32_t headers = chunks[0].size / level.headerSize;
    if (headers == 0)
        return Damaged("the " + Quoted(headerId) + " chunk is empty");
    const std::uint32_t owners = headers - 1;
    // Tested before the records are read, so the limit also bounds the memory the headers take.
    if (owners > level.maxOwners)
        return {SoundFontFault::TooBig, std::to_string(owners) + " " + level.owner + "s, more than the " +
                                            std::to_string(level.maxOwners) + " velmiro loads"};
    std::vector<unsigned char> data;
    if (!ReadChunk(bytes, chunks[0], std::uint64_t(headers) * level.headerSize, &data))
        return Damaged("cannot read the " + Quoted(headerId) + " chunk");
    // The last header only closes the list, and a list without owners has no zones at all.
    std::vector<std::uint16_t> index(headers);
    for (std::uint32_t i = 0; i < headers; ++i) {
        // Every header is needed here, the closing one included, because its index ends the last
        // owner's zones.
        index[i] = Le16(&data[i * level.headerSize + level.indexAt]);
        if (i < owners)
            level.names.push_back(Name(&data[i * level.headerSize]));
        if (owners > 0 && i > 0 && index[i] < index[i - 1])
            return Damaged("the zone indices of the " + Quoted(headerId) + " chunk go backwards");
    }
    // Indices 3, 5, 8 describe two owners with 2 and 3 zones, 5 in all, just as 0, 2, 5 would. The
    // indices never fall, so the difference is not negative.
    const std::uint32_t zones = owners > 0 ? index[owners] - index[0] : 0;
    for (std::uint32_t i = 0; i <= owners; ++i)
        level.firstZone.push_back(owners > 0 ? index[i] - index[0] : 0);

    const std::uint32_t bags = chunks[1].size / 4;
    // The bag list has a closing record too: 5 zones need 6 bags. This test also guarantees at
    // least one bag, so the first and the last entry of the arrays below exist.
    if (bags != zones + 1)
        return Damaged("the " + Quoted(level.ids[1]) + " chunk holds " + std::to_string(bags) + " records where the " +
                       Quoted(headerId) + " chunk gives " + std::to_string(zones + 1));
    if (zones > level.maxZones)
        return {SoundFontFault::TooBig, std::to_string(zones) + " " + level.owner + " zones, more than the " +
                                            std::to_string(level.maxZones) + " velmiro loads"};
    if (!ReadChunk(bytes, chunks[1], std::uint64_t(bags) * 4, &data))
        return Damaged("cannot read the " + Quoted(level.ids[1]) + " chunk");
    std::vector<std::uint32_t> firstGen(bags), firstMod(bags);
    for (std::uint32_t z = 0; z < bags; ++z) {
        // An index below the first one would wrap to a huge value here, but it is then also below
        // its predecessor, and the tests that follow return before the value is used.
        firstGen[z] = zones > 0 ? Le16(&data[z * 4]) - Le16(&data[0]) : 0;
        firstMod[z] = zones > 0 ? Le16(&data[z * 4 + 2]) - Le16(&data[2]) : 0;
        if (zones > 0 && z > 0 && (Le16(&data[z * 4]) < Le16(&data[z * 4 - 4])))
            return Damaged("the generator indices of the " + Quoted(level.ids[1]) + " chunk go backwards");
        if (zones > 0 && z > 0 && (Le16(&data[z * 4 + 2]) < Le16(&data[z * 4 - 2])))
            return Damaged("the modulator indices of the " + Quoted(level.ids[1]) + " chunk go backwards");
        // This difference is only meaningful after the backwards test just above it.
        if (z > 0 && firstMod[z] - firstMod[z - 1] > kLimits.modulatorsPerZone)
            return {SoundFontFault::TooBig, "a zone with " + std::to_string(firstMod[z] - firstMod[z - 1]) +
                                                " modulators, more than the " +
                                                std::to_string(kLimits.modulatorsPerZone) + " velmiro loads"};
    }

    // The terminal record may be left out of both.
    const struct {
        // The expected counts come from the closing bag, whose indices end the last zone. With 12
        // generators expected, a list of 12 or 13 records passes.
        const char* id;
        std::uint32_t records, expected;
        const char* what;
    } lists[] = {{level.ids[2], chunks[2].size / 10, firstMod[zones], "modulators"},
                 {level.ids[3], chunks[3].size / 4, firstGen[zones], "generators"}};
    for (const auto& list : lists)
        if (list.records != list.expected && list.records != list.expected + 1)
            return Damaged("the " + Quoted(list.id) + " chunk holds " + std::to_string(list.records) + " " + list.what +
                           " where the zones give " + std::to_string(list.expected));

    // A zone plays the instrument (or sample) its first such generator names; the generators
    // after it are dropped.
    if (!ReadChunk(bytes, chunks[3], std::uint64_t(firstGen[zones]) * 4, &data))
        return Damaged("cannot read the " + Quoted(level.ids[3]) + " chunk");
    // A zone with no such generator keeps -1, and PresetDataCheck then passes over it.
    level.target.assign(zones, -1);
    for (std::uint32_t z = 0; z < zones; ++z)
        for (std::uint32_t g = firstGen[z]; g < firstGen[z + 1]; ++g)
            if (Le16(&data[g * 4]) == level.reference) {
                // A generator record is two 16-bit values, the generator number and its amount.
                // For a preset zone, the bytes 29 00 05 00 (hex) are generator 41 with amount 5,
                // so the zone plays instrument 5.
                level.target[z] = Le16(&data[g * 4 + 2]);
                break;
            }
    return {};
}

// The records of the preset data, as far as FluidSynth's loader trusts them: the counts that
// make up each list, the references from presets to instruments and from instruments to
// samples, and sizes it loads in reasonable time.
SoundFontCheck PresetDataCheck(SoundFontBytes& bytes, const Chunk (&chunks)[9])
{
    // The numbers are the header record's size, the offset of its zone index and the referring
    // generator, in the order of Level's fields. The empty lists at the end are filled by
    // ReadLevel.
    Level presets{"preset", {"phdr", "pbag", "pmod", "pgen"}, 38, 24, 41, kLimits.presets, kLimits.presetZones, {}, {},
                  {}};
    Level instruments{"instrument",        {"inst", "ibag", "imod", "igen"}, 22, 20, 53,
                      kLimits.instruments, kLimits.instrumentZones,          {}, {}, {}};
    const Chunk& sampleHeaders = chunks[8];
    // Even a font with no samples needs the closing record. Testing this first also keeps the
    // subtraction below from wrapping: 46 bytes are 0 samples, 92 bytes are 1.
    if (sampleHeaders.size < 46)
        return Damaged("the 'shdr' chunk is empty");
    const std::uint32_t samples = sampleHeaders.size / 46 - 1;
    if (samples > kLimits.samples)
        return {SoundFontFault::TooBig, std::to_string(samples) + " samples, more than the " +
                                            std::to_string(kLimits.samples) + " velmiro loads"};
    for (Level* level : {&presets, &instruments}) {
        // Chunks 0 to 3 describe the presets, 4 to 7 the instruments, and 8 the sample headers.
        // ReadLevel takes an array of exactly four, hence the copy.
        const Chunk* first = &chunks[level == &presets ? 0 : 4];
        const Chunk levelChunks[4] = {first[0], first[1], first[2], first[3]};
        SoundFontCheck check = ReadLevel(bytes, levelChunks, *level);
        if (!check.Usable())
            return check;
    }

    // Only the instruments some preset plays are loaded, each once; every preset zone then holds
    // a copy of each zone of its instrument.
    const std::uint32_t instrumentCount = static_cast<std::uint32_t>(instruments.names.size());
    // Marks the instruments that some preset zone names; only these are examined in the last loop.
    std::vector<bool> used(instrumentCount);
    std::uint64_t copies = 0;
    for (std::uint32_t p = 0; p < presets.names.size(); ++p)
        for (std::uint32_t z = presets.firstZone[p]; z < presets.firstZone[p + 1]; ++z) {
            const std::int32_t i = presets.target[z];
            if (i < 0)
                continue;
            // Must come before the lines below, which use `i` as an index into `used` and
            // `firstZone`.
            if (static_cast<std::uint32_t>(i) >= instrumentCount)
                return Damaged("preset '" + presets.names[p] + "' refers to instrument " + std::to_string(i) +
                               ", but there are only " + std::to_string(instrumentCount));
            used[i] = true;
            // Counted once per preset zone, not once per instrument: two preset zones that play
            // the same instrument of 30 zones add 60.
            copies += instruments.firstZone[i + 1] - instruments.firstZone[i];
        }
    if (copies > kLimits.zoneCopies)
        return {SoundFontFault::TooBig, "its presets copy " + std::to_string(copies) +
                                            " instrument zones, more than the " + std::to_string(kLimits.zoneCopies) +
                                            " velmiro loads"};
    for (std::uint32_t i = 0; i < instrumentCount; ++i) {
        // An instrument that no preset plays does not fail the font, whatever its zone count or
        // sample references.
        if (!used[i])
            continue;
        const std::uint32_t zones = instruments.firstZone[i + 1] - instruments.firstZone[i];
        if (zones > kLimits.zonesPerInstrument)
            return {SoundFontFault::TooBig, "instrument '" + instruments.names[i] + "' has " + std::to_string(zones) +
                                                " zones, more than the " + std::to_string(kLimits.zonesPerInstrument) +
                                                " velmiro loads"};
        // With 10 samples, the references 0 to 9 pass. Number 10 would be the closing record,
        // which is not a sample.
        for (std::uint32_t z = instruments.firstZone[i]; z < instruments.firstZone[i + 1]; ++z)
            if (instruments.target[z] >= 0 && static_cast<std::uint32_t>(instruments.target[z]) >= samples)
                return Damaged("instrument '" + instruments.names[i] + "' refers to sample " +
                               std::to_string(instruments.target[z]) + ", but there are only " +
                               std::to_string(samples));
    }
    return {};
}

} // namespace

// The chunks FluidSynth's loader insists on: the RIFF size against the file's, the INFO, sdta and
// pdta lists in their order, each inside its parent, the INFO list's chunks, and the nine
// preset-data chunks with whole records that hold together.
SoundFontCheck CheckSoundFontLayout(SoundFontBytes& bytes)
{
    // Returns at the first problem, and an empty result means none was found. It needs only Size
    // and Read, so the bytes can come from a source other than a file.
    const std::uint64_t fileSize = bytes.Size();
    unsigned char head[12];
    if (!bytes.Read(0, head, sizeof head))
        return Damaged("cannot read its header");
    // Other forms FluidSynth reads (DLS) are its own to judge.
    if (!IsId(head + 8, "sfbk"))
        return {};
    // The RIFF size leaves out its own 8-byte header, so 1000 here means a file of 1008 bytes. The
    // sum is 64-bit because a size near the 32-bit maximum would wrap. The file must match it
    // exactly.
    const std::uint64_t declared = std::uint64_t(Le32(head + 4)) + 8;
    if (fileSize < declared)
        return Damaged("cut short: " + std::to_string(fileSize) + " of " + std::to_string(declared) + " bytes");
    if (fileSize > declared)
        return Damaged(std::to_string(fileSize - declared) + " bytes after the end its header gives");

    // The first list starts after the 12-byte RIFF header. The start and end pairs mark each
    // list's contents, past its own 12-byte header.
    std::uint64_t at = 12, info = 0, infoEnd = 0, sdta = 0, sdtaEnd = 0, pdta = 0, pdtaEnd = 0;
    for (const char* form : {"INFO", "sdta", "pdta"}) {
        unsigned char list[12];
        if (at + sizeof list > declared || !bytes.Read(at, list, sizeof list))
            return Damaged(std::string("no '") + form + "' list");
        if (!IsId(list, "LIST") || !IsId(list + 8, form))
            return Damaged(Id(list) + " where the '" + form + "' list belongs");
        // A list at 12 with size 100 ends at 120, and its contents start at 24.
        const std::uint64_t end = at + 8 + Le32(list + 4);
        // The size counts the four bytes of the form type, so less than 4 is impossible. This also
        // keeps each list's start from passing its end, which the INFO walk relies on.
        if (Le32(list + 4) < 4 || end > declared)
            return Damaged(std::string("the '") + form + "' list runs past the end of the file");
        if (IsId(list + 8, "INFO")) {
            info = at + 12;
            infoEnd = end;
        } else if (IsId(list + 8, "sdta")) {
            sdta = at + 12;
            sdtaEnd = end;
        } else {
            pdta = at + 12;
            pdtaEnd = end;
        }
        // The next list must start exactly where this one ends; nothing between them is skipped.
        at = end;
    }

    // Runs after all three lists are located, so a missing list is reported ahead of a bad INFO
    // chunk.
    if (std::string problem = InfoProblem(bytes, info, infoEnd); !problem.empty())
        return Damaged(std::move(problem));

    // The samples: an empty list only in fonts for sample ROMs.
    if (sdtaEnd > sdta) {
        unsigned char chunk[8];
        if (sdta + sizeof chunk > sdtaEnd || !bytes.Read(sdta, chunk, sizeof chunk))
            return Damaged("the sample data has no 'smpl' chunk");
        if (!IsId(chunk, "smpl"))
            return Damaged(Id(chunk) + " where the 'smpl' chunk belongs");
        // The chunk may end before the list does, which leaves room for more sample data after it.
        // The samples themselves are not read.
        if (sdta + 8 + Le32(chunk + 4) > sdtaEnd)
            return Damaged("the 'smpl' chunk runs past the end of the sample data");
    }

    // The order is the one the chunks must have in the file, and PresetDataCheck picks them by
    // position, so reordering this table would break it.
    static const struct {
        const char* id;
        unsigned record;
    } kPresetData[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                       {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
    Chunk chunks[9];
    at = pdta;
    for (std::size_t i = 0; i < std::size(kPresetData); ++i) {
        const auto& expected = kPresetData[i];
        unsigned char chunk[8];
        if (at + sizeof chunk > pdtaEnd || !bytes.Read(at, chunk, sizeof chunk))
            return Damaged(std::string("the preset data ends before its '") + expected.id + "' chunk");
        if (!IsId(chunk, expected.id))
            return Damaged(Id(chunk) + " where the '" + expected.id + "' chunk belongs");
        const std::uint32_t size = Le32(chunk + 4);
        if (at + 8 + size > pdtaEnd)
            return Damaged(std::string("the '") + expected.id + "' chunk runs past the end of the preset data");
        // A size of zero passes here. Empty header and bag chunks are refused later by the record
        // counts, while modulator and generator chunks may be empty if the zones use none.
        if (size % expected.record != 0)
            return Damaged(std::string("the '") + expected.id + "' chunk is not made of whole " +
                           std::to_string(expected.record) + "-byte records");
        // Stores where the data starts, past the 8-byte chunk header.
        chunks[i] = {at + 8, size};
        at += 8 + size;
    }
    return PresetDataCheck(bytes, chunks);
}

namespace {

// Goes from the cheapest test to the dearest, so the fault reported is the most basic one: a
// directory is named as such and not as an unreadable file.
SoundFontCheck Check(const std::string& path, bool layout)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Copied at once, since later library calls may change errno.
        const int error = errno;
        // ENOTDIR means that a part of the path is a file and not a folder, so nothing can exist
        // at that path.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return {missing ? SoundFontFault::Missing : SoundFontFault::Unreadable, std::strerror(error)};
    }
    if (S_ISDIR(st.st_mode))
        return {SoundFontFault::Directory, {}};
    // Tested before opening, because fopen on a named pipe would wait for a writer.
    if (!S_ISREG(st.st_mode))
        return {SoundFontFault::NotRegularFile, {}};

    File f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return {SoundFontFault::Unreadable, std::strerror(errno)};
    unsigned char head[12];
    // A file shorter than 12 bytes, an empty one included, ends here as well.
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head || !IsId(head, "RIFF"))
        return {SoundFontFault::NotASoundFont, {}};
    // Other RIFF forms FluidSynth may read (DLS, with libinstpatch) are its own to recognise.
    if (!IsId(head + 8, "sfbk")) {
        // The library is loaded only for these other forms. Without it nobody can recognise them,
        // so they count as no SoundFont, while an 'sfbk' file is judged without it.
        const FluidLibrary* fluid = LoadFluidSynth();
        if (!fluid || !fluid->fluid_is_soundfont(path.c_str()))
            return {SoundFontFault::NotASoundFont, {}};
    }
    // `bytes` uses the file that `f` still owns, so it has to stay inside this scope. The header
    // read above moved the file position, which does no harm since each read seeks first.
    if (layout) {
        FileBytes bytes(f.get(), static_cast<std::uint64_t>(st.st_size));
        return CheckSoundFontLayout(bytes);
    }
    return {};
}

} // namespace

std::string SoundFontCheck::Reason() const
{
    // An empty string means no fault. Missing and Unreadable leave the switch and return the
    // system's own error text, which Check put in `detail`.
    switch (fault) {
    case SoundFontFault::None:
        return {};
    case SoundFontFault::Directory:
        return "it is a directory";
    case SoundFontFault::NotRegularFile:
        return "it is not a regular file";
    case SoundFontFault::NotASoundFont:
        return "not a SoundFont file";
    case SoundFontFault::Damaged:
        return "the file is damaged (" + detail + ")";
    case SoundFontFault::TooBig:
        return "it is too big to load (" + detail + ")";
    case SoundFontFault::Missing:
    case SoundFontFault::Unreadable:
        break;
    }
    return detail;
}

std::string SoundFontCheck::ReasonJapanese() const
{
    // Here a missing file has its own sentence, and Damaged is the case that leaves the switch.
    // `detail` is inserted untranslated.
    switch (fault) {
    case SoundFontFault::None:
        return {};
    case SoundFontFault::Missing:
        return "ファイルがありません。";
    case SoundFontFault::Directory:
        return "ファイルではなくフォルダーです。";
    case SoundFontFault::NotRegularFile:
        return "通常のファイルではありません。";
    case SoundFontFault::Unreadable:
        return "ファイルを読めません (" + detail + ")。";
    case SoundFontFault::NotASoundFont:
        return "サウンドフォント (SF2/SF3) のファイルではありません。";
    case SoundFontFault::TooBig:
        return "大きすぎて読み込めません (" + detail + ")。";
    case SoundFontFault::Damaged:
        break;
    }
    return "ファイルが壊れています (" + detail + ")。";
}

// Reads only the first 12 bytes, so a font damaged further in still passes. It costs little even
// for a very large file.
SoundFontCheck CheckSoundFontHeader(const std::string& path)
{
    return Check(path, false);
}

// Also walks the chunks and the preset records. It still leaves the sample data unread, so the
// cost follows the number of records and not the size of the samples.
SoundFontCheck CheckSoundFont(const std::string& path)
{
    return Check(path, true);
}

// Empty when the header check finds nothing wrong, which does not promise that the font will load.
std::string SoundFontProblem(const std::string& path)
{
    return CheckSoundFontHeader(path).Reason();
}

// Only lists paths in order of preference, without testing whether they exist. A choice equal to
// one of the fixed paths appears twice.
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

SoundFontSearch FindSoundFont(const std::string& choice)
{
    // The empty argument leaves the choice out of the list, so `places` holds only the system
    // paths. They are ignored when a choice is given.
    return FindSoundFont(choice, SoundFontCandidates({}));
}

SoundFontSearch FindSoundFont(const std::string& choice, const std::vector<std::string>& places)
{
    SoundFontSearch search;
    search.named = !choice.empty();
    // A named font stands alone: if it fails, the search ends without trying the other places, and
    // its check tells why.
    const std::vector<std::string> paths = search.named ? std::vector<std::string>{choice} : places;
    for (const std::string& path : paths) {
        // `tried` and `checks` grow together, so entry i of one belongs to entry i of the other.
        search.tried.push_back(path);
        search.checks.push_back(CheckSoundFont(path));
        if (search.checks.back().Usable()) {
            // Set only for a usable font, and the search stops there. If the second of five places
            // is usable, two entries are recorded and the last three are not opened.
            search.found = path;
            break;
        }
    }
    return search;
}
