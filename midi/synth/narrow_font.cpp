/*
 * Cuts a SoundFont 2 file down to one preset and the zones, instruments and samples that one key
 * needs. Build parses the file's preset data, picks what to keep and writes a new 'pdta' list in
 * memory with renumbered indices; Read then serves the file's own bytes up to that list, with the
 * RIFF size replaced, and the new list after them. A registration puts a view into a mutex-guarded
 * map under its path, and the loader's callbacks look there when FluidSynth opens a file, so
 * registering has to come before loading. A path without a view is served whole.
 */
#include "narrow_font.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "midi/synth/fluid_library.h"

namespace {

// Record sizes of the preset data's nine chunks, in the order FluidSynth reads them.
constexpr struct {
    // Four characters and the string's closing zero; comparing and writing use just the four.
    char id[5];
    unsigned record;
} kPresetChunks[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                     {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
// The values index both kPresetChunks and PresetData's chunks, so the order here has to match that
// table.
enum Chunk { Phdr, Pbag, Pmod, Pgen, Inst, Ibag, Imod, Igen, Shdr, kChunkCount };

// SoundFont numbers are little-endian and may lie unaligned, so they are put together byte by
// byte: 0x2C 0x01 gives 0x012C, which is 300.
std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Le32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more
    // would overflow when shifted by 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Stores the low 16 bits and drops the rest, which Put32 relies on for its lower half.
void Put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, std::uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Fills the whole buffer or fails: short reads are continued, interrupted ones retried, and the
// end of the file before size bytes is a failure. pread leaves the descriptor's own position
// alone, so callers keep their own offsets.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One chunk of the preset data as records; the last record is the chunk's terminal one.
struct Records {
    const unsigned char* data = nullptr;
    std::size_t count = 0;
    unsigned size = 0;

    // Not checked against count; callers stay below it, or at the terminal record when they need
    // where the last item ends.
    const unsigned char* operator[](std::size_t i) const { return data + i * size; }
};

// A zone's generators as FluidSynth takes them: a key range counts only as the first generator,
// a velocity range only as the first or after the key range, and the zone ends at its instrument
// (preset zones) or sample (instrument zones) generator.
struct Zone {
    std::size_t from = 0, to = 0; // generator records, up to the one that ends the zone
    int keyLo = 0, keyHi = 127;
    int velLo = 0, velHi = 127;
    int target = -1; // the instrument or sample it plays; -1 in a global zone
    // Meaningful only when target is 0 or more.
    std::size_t targetRecord = 0;

    // Both ends of a range are inclusive, so a zone of 36 to 36 plays key 36.
    bool Plays(int key) const { return target >= 0 && keyLo <= key && key <= keyHi; }
    bool Plays(int key, int velocity) const { return Plays(key) && velLo <= velocity && velocity <= velHi; }
};

// Ranges that come too late are passed over, leaving the default 0 to 127. With key range 36-40,
// velocity range 1-64, then key range 50-60, the zone plays keys 36 to 40 at velocities 1 to 64.
// An empty span gives a zone with target -1 and full ranges.
Zone ReadZone(const Records& gens, std::size_t from, std::size_t to, unsigned end)
{
    Zone zone{from, to};
    // How far the zone has got: 0 before any generator, 1 after a leading key range, 2 once
    // neither range may follow.
    int level = 0;
    for (std::size_t g = from; g < to; ++g) {
        const unsigned id = Le16(gens[g]);
        if (id == GEN_KEYRANGE) {
            if (level == 0) {
                level = 1;
                // A range generator keeps its low end in byte 2 and its high end in byte 3, after
                // the 16-bit id.
                zone.keyLo = gens[g][2];
                zone.keyHi = gens[g][3];
            }
        } else if (id == GEN_VELRANGE) {
            if (level <= 1) {
                zone.velLo = gens[g][2];
                zone.velHi = gens[g][3];
            }
            level = std::max(level, 2);
        } else if (id == end) {
            zone.target = Le16(gens[g] + 2);
            zone.targetRecord = g;
            zone.to = g + 1; // FluidSynth discards what follows
            break;
        } else {
            level = 2;
        }
    }
    return zone;
}

class PresetData {
public:
    // Finds the nine chunks one after another in their fixed order. The records point into data,
    // which has to outlive this object and keep its buffer.
    bool Split(const std::vector<unsigned char>& data, std::string* why)
    {
        std::size_t at = 0;
        for (int c = 0; c < kChunkCount; ++c) {
            if (at + 8 > data.size() || std::memcmp(data.data() + at, kPresetChunks[c].id, 4) != 0) {
                *why = std::string("no '") + kPresetChunks[c].id + "' chunk where it belongs";
                return false;
            }
            const std::uint32_t size = Le32(data.data() + at + 4);
            // The check above ensures at + 8 fits, so the subtraction cannot wrap. An empty chunk
            // is refused because the rest of the code counts on a terminal record: a 'pbag' of 12
            // bytes is 3 records, two zones and the terminal one.
            if (size > data.size() - at - 8 || size % kPresetChunks[c].record != 0 || size == 0) {
                *why = std::string("the '") + kPresetChunks[c].id + "' chunk does not hold together";
                return false;
            }
            m_chunks[c] = {data.data() + at + 8, size / kPresetChunks[c].record, kPresetChunks[c].record};
            at += 8 + size;
        }
        return true;
    }

    const Records& operator[](Chunk c) const { return m_chunks[c]; }

    // The bag indices of headers (phdr, inst) and the generator and modulator indices of bags
    // (pbag, ibag) start at 0, never go back and end at the last record of what they index,
    // as FluidSynth reads them; and every preset zone names an instrument, and every zone of
    // those a sample, that exists. A font that fails here is left to FluidSynth whole.
    bool HoldsTogether(std::string* why) const
    {
        // Checks one index field over all records of a chunk, the terminal one included. Later
        // code takes spans between neighbouring indices and uses them unchecked, so this has to
        // pass first.
        const auto indices = [&](Chunk of, unsigned field, Chunk into) {
            const Records& r = m_chunks[of];
            std::uint32_t previous = 0;
            for (std::size_t i = 0; i < r.count; ++i) {
                const std::uint32_t index = Le16(r[i] + field);
                if (index < previous || (i == 0 && index != 0))
                    return false;
                previous = index;
            }
            // The last index must name the terminal record: with three 'pbag' records, the last
            // 'phdr' index has to be 2.
            return previous + 1 == m_chunks[into].count;
        };
        if (!indices(Phdr, 24, Pbag) || !indices(Pbag, 0, Pgen) || !indices(Pbag, 2, Pmod) ||
            !indices(Inst, 20, Ibag) || !indices(Ibag, 0, Igen) || !indices(Ibag, 2, Imod)) {
            *why = "its preset data's indices do not hold together";
            return false;
        }
        // Only instruments that some preset zone names are looked into; a bad sample number in
        // another one does not refuse the font.
        std::vector<bool> named(m_chunks[Inst].count, false);
        for (std::size_t z = 0; z + 1 < m_chunks[Pbag].count; ++z) {
            const Zone zone = PresetZone(z);
            if (zone.target >= 0 && !InstrumentExists(zone.target)) {
                *why = "a preset names an instrument that is not there";
                return false;
            }
            if (zone.target >= 0)
                named[static_cast<std::size_t>(zone.target)] = true;
        }
        // named is true just for instruments before the terminal record, so asking for the first
        // zone of i + 1 stays within the chunk.
        for (std::size_t i = 0; i < named.size(); ++i)
            for (std::size_t iz = named[i] ? FirstZone(Inst, i) : 0; named[i] && iz < FirstZone(Inst, i + 1); ++iz) {
                const int sample = InstrumentZone(iz).target;
                // The last sample header is the terminal one, so a zone may not name it.
                if (sample >= 0 && static_cast<std::size_t>(sample) + 1 >= m_chunks[Shdr].count) {
                    *why = "an instrument names a sample that is not there";
                    return false;
                }
            }
        return true;
    }

    // The zones of header i run from here up to FirstZone of i + 1, so the last real header gets
    // its end from the terminal record. Takes Phdr or Inst, whose bag index sits at byte 24 or 20.
    std::size_t FirstZone(Chunk headers, std::size_t i) const
    {
        return Le16(m_chunks[headers][i] + (headers == Phdr ? 24 : 20));
    }
    // Needs i of 0 or more, as its caller checks first: -1 would wrap round to 0 and count as
    // present.
    bool InstrumentExists(int i) const { return static_cast<std::size_t>(i) + 1 < m_chunks[Inst].count; }

    // The generators end where the next bag's begin, so bag must not be the terminal one.
    Zone PresetZone(std::size_t bag) const
    {
        return ReadZone(m_chunks[Pgen], Le16(m_chunks[Pbag][bag]), Le16(m_chunks[Pbag][bag + 1]), GEN_INSTRUMENT);
    }
    Zone InstrumentZone(std::size_t bag) const
    {
        return ReadZone(m_chunks[Igen], Le16(m_chunks[Ibag][bag]), Le16(m_chunks[Ibag][bag + 1]), GEN_SAMPLEID);
    }

    // Whether FluidSynth keeps the sample (fluid_sample_validate): an instrument's first zone
    // whose sample it drops becomes that instrument's global zone.
    bool SampleUsable(int s, std::uint32_t sampleChunkSize) const
    {
        const unsigned char* h = m_chunks[Shdr][static_cast<std::size_t>(s)];
        const unsigned type = Le16(h + 44);
        constexpr unsigned kKnown = FLUID_SAMPLETYPE_MONO | FLUID_SAMPLETYPE_RIGHT | FLUID_SAMPLETYPE_LEFT |
                                    FLUID_SAMPLETYPE_LINKED | FLUID_SAMPLETYPE_OGG_VORBIS | FLUID_SAMPLETYPE_ROM;
        if ((type & FLUID_SAMPLETYPE_ROM) || (type & ~kKnown))
            return false;
        // The limit is in the unit of the header's offsets: bytes for Ogg Vorbis samples, 16-bit
        // points for others, so a chunk of 200 bytes holds 100 points.
        std::uint32_t points = sampleChunkSize;
        if (!(type & FLUID_SAMPLETYPE_OGG_VORBIS)) {
            if (sampleChunkSize % 2)
                return false;
            points /= 2;
        }
        // The header's end is one past the last point and becomes the last point here, with 0 kept
        // at 0 so that it does not wrap. A sample from 10 to 11 becomes 10 to 10 and is dropped,
        // as start has to be below end.
        const std::uint32_t start = Le32(h + 20), end = Le32(h + 24) > 0 ? Le32(h + 24) - 1 : 0;
        return end <= points && start < end;
    }

    // Used for the summary's totals. Offsets 100 to 600 make 1000 bytes of plain 16-bit sound or
    // 500 compressed; a reversed or empty span makes 0.
    std::uint64_t SampleBytes(std::size_t s) const
    {
        const unsigned char* h = m_chunks[Shdr][s];
        const std::uint32_t start = Le32(h + 20), end = Le32(h + 24);
        const bool compressed = Le16(h + 44) & FLUID_SAMPLETYPE_OGG_VORBIS;
        return end > start ? std::uint64_t(end - start) * (compressed ? 1 : 2) : 0;
    }

private:
    Records m_chunks[kChunkCount];
};

// Appends a chunk of records to the 'pdta' list being built.
class ChunkWriter {
public:
    // Writes the id and leaves room for the size, which the destructor fills in. Writers on the
    // same buffer must therefore not overlap, which is why each one lives in its own block.
    ChunkWriter(std::vector<unsigned char>& out, Chunk chunk) : m_out(out), m_record(kPresetChunks[chunk].record)
    {
        m_out.insert(m_out.end(), kPresetChunks[chunk].id, kPresetChunks[chunk].id + 4);
        m_sizeAt = m_out.size();
        m_out.resize(m_out.size() + 4);
    }
    // Counts what was appended after the size field: two 4-byte records give 8.
    ~ChunkWriter() { Put32(m_out.data() + m_sizeAt, static_cast<std::uint32_t>(m_out.size() - m_sizeAt - 4)); }

    // A copy of a record; returns where it starts, for patching.
    unsigned char* Add(const unsigned char* record)
    {
        // The record must not lie in the output itself, as inserting may move the buffer. For the
        // same reason the returned pointer holds only until the next append.
        m_out.insert(m_out.end(), record, record + m_record);
        return m_out.data() + m_out.size() - m_record;
    }
    // Used for records built from nothing, and for terminal records that are all zeros.
    unsigned char* AddZeros()
    {
        m_out.resize(m_out.size() + m_record);
        return m_out.data() + m_out.size() - m_record;
    }

private:
    std::vector<unsigned char>& m_out;
    unsigned m_record;
    // An offset rather than a pointer, since the buffer moves as it grows.
    std::size_t m_sizeAt;
};

// The kept zones of one level (preset or instrument): bags, modulators and generators, with the
// generator that ends each zone pointing at its new target.
void WriteZones(std::vector<unsigned char>& out, const PresetData& data, const std::vector<std::size_t>& bags,
                const std::vector<Zone>& zones, const std::vector<int>& newTarget, Chunk bag, Chunk mod, Chunk gen)
{
    {
        ChunkWriter w(out, bag);
        // Running totals, written before each zone's own counts are added. Zones with 3 and 2
        // generators start at 0 and 3, and the terminal bag says 5. bags[i] and zones[i] have to
        // describe the same zone.
        std::uint32_t gens = 0, mods = 0;
        for (std::size_t i = 0; i < bags.size(); ++i) {
            unsigned char* r = w.AddZeros();
            Put16(r, gens);
            Put16(r + 2, mods);
            // Generators are counted up to the zone's trimmed end, just as they are copied below;
            // counting the bag's full span would put later indices out of step.
            gens += static_cast<std::uint32_t>(zones[i].to - zones[i].from);
            mods += static_cast<std::uint32_t>(Le16(data[bag][bags[i] + 1] + 2) - Le16(data[bag][bags[i]] + 2));
        }
        unsigned char* terminal = w.AddZeros();
        Put16(terminal, gens);
        Put16(terminal + 2, mods);
    }
    {
        ChunkWriter w(out, mod);
        for (std::size_t b : bags)
            for (std::size_t m = Le16(data[bag][b] + 2); m < Le16(data[bag][b + 1] + 2); ++m)
                w.Add(data[mod][m]);
        // The terminal record makes the chunk one longer than the total in the terminal bag, the
        // same rule HoldsTogether checks on the font.
        w.AddZeros();
    }
    {
        ChunkWriter w(out, gen);
        for (const Zone& zone : zones)
            for (std::size_t g = zone.from; g < zone.to; ++g) {
                unsigned char* r = w.Add(data[gen][g]);
                // Only the generator that names the target changes. newTarget must already hold
                // the new number for each target in zones, not its -1 for unused.
                if (zone.target >= 0 && g == zone.targetRecord)
                    Put16(r + 2, static_cast<std::uint32_t>(newTarget[static_cast<std::size_t>(zone.target)]));
            }
        w.AddZeros();
    }
}

// Where the file's chunks are: the sample chunk's size and the 'pdta' list.
struct Layout {
    // In bytes; stays 0 when the 'sdta' list has nothing after its name.
    std::uint32_t sampleChunkSize = 0;
    // Offset of the 'LIST' tag itself, so the chunks begin 12 bytes later.
    std::uint64_t presetListAt = 0;
    // Leaves out the four bytes of the list's 'pdta' name.
    std::uint32_t presetListSize = 0;
};

// Requires the three lists in their fixed order and fills layout on the way; on failure why says
// what was missing and layout may be partly filled.
bool ReadLayout(int fd, std::uint64_t fileSize, Layout* layout, std::string* why)
{
    unsigned char head[12];
    if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "sfbk", 4) != 0) {
        *why = "not a SoundFont 2 file";
        return false;
    }
    // The header's size leaves out its own first 8 bytes. The sum is made in 64 bits, as one near
    // the 32-bit limit would wrap.
    if (std::uint64_t(Le32(head + 4)) + 8 != fileSize) {
        *why = "its size is not the one its header gives";
        return false;
    }
    std::uint64_t at = 12;
    for (const char* form : {"INFO", "sdta", "pdta"}) {
        // Tag, size and name, four bytes each. The size includes the name, so less than 4 cannot
        // be a list.
        unsigned char list[12];
        if (at + sizeof list > fileSize || !ReadAt(fd, at, list, sizeof list) || std::memcmp(list, "LIST", 4) != 0 ||
            std::memcmp(list + 8, form, 4) != 0 || Le32(list + 4) < 4 || at + 8 + Le32(list + 4) > fileSize) {
            *why = std::string("no '") + form + "' list where it belongs";
            return false;
        }
        if (std::strcmp(form, "sdta") == 0 && Le32(list + 4) > 4) {
            unsigned char chunk[8];
            if (!ReadAt(fd, at + 12, chunk, sizeof chunk) || std::memcmp(chunk, "smpl", 4) != 0) {
                *why = "no 'smpl' chunk where it belongs";
                return false;
            }
            layout->sampleChunkSize = Le32(chunk + 4);
        }
        if (std::strcmp(form, "pdta") == 0) {
            layout->presetListAt = at;
            layout->presetListSize = Le32(list + 4) - 4;
        }
        // A list at 12 with size 100 takes 8 more bytes for tag and size, so the next one is
        // looked for at 120.
        at += 8 + Le32(list + 4);
    }
    return true;
}

// Closes the descriptor on each of Build's returns. A copy would close it a second time.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Returns null with the reason in why, which has to point to a string. The file is closed on
// return: the view keeps no descriptor, and Read is given one for the same file.
std::shared_ptr<const NarrowedFont> NarrowedFont::Build(const std::string& path, const FontNarrowing& narrowing,
                                                        std::string* why)
{
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    Layout layout;
    if (!ReadLayout(file.fd, static_cast<std::uint64_t>(st.st_size), &layout, why))
        return nullptr;
    // Has to outlive data, whose records point into it, and must not be resized after Split.
    std::vector<unsigned char> bytes(layout.presetListSize);
    PresetData data;
    if (!ReadAt(file.fd, layout.presetListAt + 12, bytes.data(), bytes.size()) || !data.Split(bytes, why) ||
        !data.HoldsTogether(why))
        return nullptr;

    // The preset: exactly one of its bank and number, or FluidSynth's choice among several is
    // left to it.
    std::size_t preset = SIZE_MAX;
    // The terminal header is left out, so it is not taken for a preset even if its numbers match.
    for (std::size_t p = 0; p + 1 < data[Phdr].count; ++p) {
        if (Le16(data[Phdr][p] + 20) != narrowing.program || Le16(data[Phdr][p] + 22) != narrowing.bank)
            continue;
        if (preset != SIZE_MAX) {
            *why = "it has more than one preset of that bank and number";
            return nullptr;
        }
        preset = p;
    }
    if (preset == SIZE_MAX) {
        *why = "it has no preset of that bank and number";
        return nullptr;
    }

    // An instrument zone is kept when it plays the key, or when FluidSynth takes it for the
    // instrument's global zone (the first zone, without a sample or with one it drops).
    const auto instrumentZones = [&](std::size_t inst, std::vector<std::size_t>* bags = nullptr,
                                     std::vector<Zone>* zones = nullptr, int velocity = -1) {
        // Without bags this just answers whether the instrument sounds for the key; with them it
        // also collects the zones to keep. A velocity of 0 or more narrows the answer but not what
        // is collected, so zones for other velocities stay in the font.
        bool plays = false;
        const std::size_t first = data.FirstZone(Inst, inst);
        for (std::size_t b = first; b < data.FirstZone(Inst, inst + 1); ++b) {
            const Zone zone = data.InstrumentZone(b);
            const bool usable = zone.target >= 0 && data.SampleUsable(zone.target, layout.sampleChunkSize);
            const bool sounds = usable && zone.Plays(narrowing.key);
            if (bags && (sounds || (b == first && !usable))) {
                bags->push_back(b);
                zones->push_back(zone);
            }
            plays = plays || (sounds && (velocity < 0 || zone.Plays(narrowing.key, velocity)));
        }
        return plays;
    };

    // Preset zones: the global one, and those whose instrument plays the key.
    std::vector<std::size_t> presetBags;
    std::vector<Zone> presetZones;
    // -1 for an instrument not needed, 0 as a mark for one that is; the marks become new numbers
    // below, once the whole set is known.
    std::vector<int> newInstrument(data[Inst].count, -1);
    bool soundsAtFullVelocity = false;
    const std::size_t firstPresetZone = data.FirstZone(Phdr, preset);
    for (std::size_t b = firstPresetZone; b < data.FirstZone(Phdr, preset + 1); ++b) {
        const Zone zone = data.PresetZone(b);
        // Only the first zone can be global. A later one without an instrument has target -1, so
        // Plays is false and it is skipped.
        const bool global = zone.target < 0 && b == firstPresetZone;
        if (!global && !(zone.Plays(narrowing.key) && instrumentZones(static_cast<std::size_t>(zone.target))))
            continue;
        // The preset zone and a zone of its instrument both have to take velocity 127: a preset
        // zone of 0 to 100 does not count, whatever its instrument does.
        soundsAtFullVelocity =
            soundsAtFullVelocity || (!global && zone.Plays(narrowing.key, 127) &&
                                     instrumentZones(static_cast<std::size_t>(zone.target), nullptr, nullptr, 127));
        presetBags.push_back(b);
        presetZones.push_back(zone);
        if (zone.target >= 0)
            newInstrument[static_cast<std::size_t>(zone.target)] = 0;
    }

    std::vector<std::size_t> instruments, instrumentBags;
    std::vector<std::size_t> instrumentStarts;
    std::vector<Zone> instrumentZoneList;
    std::vector<int> newSample(data[Shdr].count, -1);
    // New numbers follow the font's order: with instruments 3 and 7 marked, they become 0 and 1.
    // One named by several preset zones is still written once.
    for (std::size_t i = 0; i + 1 < data[Inst].count; ++i) {
        if (newInstrument[i] < 0)
            continue;
        newInstrument[i] = static_cast<int>(instruments.size());
        instruments.push_back(i);
        // Taken before the zones are appended, so it is the index of this instrument's first one.
        instrumentStarts.push_back(instrumentBags.size());
        instrumentZones(i, &instrumentBags, &instrumentZoneList);
    }
    std::vector<std::size_t> samples;
    // This includes the sample of a kept first zone that FluidSynth drops. Its header has to stay,
    // so that the zone still names an existing sample and is dropped in the same way.
    for (const Zone& zone : instrumentZoneList)
        if (zone.target >= 0)
            newSample[static_cast<std::size_t>(zone.target)] = 0;

    std::shared_ptr<NarrowedFont> view(new NarrowedFont);
    NarrowingSummary& sum = view->m_summary;
    for (std::size_t s = 0; s + 1 < data[Shdr].count; ++s) {
        // Counted before the test for use, so this total covers the whole font.
        sum.sampleBytesInFont += data.SampleBytes(s);
        if (newSample[s] < 0)
            continue;
        newSample[s] = static_cast<int>(samples.size());
        samples.push_back(s);
        sum.sampleBytes += data.SampleBytes(s);
        sum.compressed = sum.compressed || (Le16(data[Shdr][s] + 44) & FLUID_SAMPLETYPE_OGG_VORBIS);
    }
    sum.presets = 1;
    // The terminal record is not a preset; instruments and samples are counted the same way.
    sum.presetsInFont = static_cast<unsigned>(data[Phdr].count - 1);
    sum.instruments = static_cast<unsigned>(instruments.size());
    sum.instrumentsInFont = static_cast<unsigned>(data[Inst].count - 1);
    sum.samples = static_cast<unsigned>(samples.size());
    sum.samplesInFont = static_cast<unsigned>(data[Shdr].count - 1);
    sum.soundsAtFullVelocity = soundsAtFullVelocity;

    std::vector<unsigned char>& out = view->m_presetData;
    // The four zeros are the list's size, filled in once all nine chunks are written in the order
    // of kPresetChunks.
    out = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'p', 'd', 't', 'a'};
    {
        ChunkWriter w(out, Phdr);
        // The one preset starts at bag 0, and the terminal header gives the number of kept bags,
        // which ends its zones.
        Put16(w.Add(data[Phdr][preset]) + 24, 0);
        Put16(w.Add(data[Phdr][data[Phdr].count - 1]) + 24, static_cast<std::uint32_t>(presetBags.size()));
    }
    WriteZones(out, data, presetBags, presetZones, newInstrument, Pbag, Pmod, Pgen);
    {
        ChunkWriter w(out, Inst);
        // Records go out in the order the new numbers were given, so number k in a preset zone is
        // record k here.
        for (std::size_t k = 0; k < instruments.size(); ++k)
            Put16(w.Add(data[Inst][instruments[k]]) + 20, static_cast<std::uint32_t>(instrumentStarts[k]));
        Put16(w.Add(data[Inst][data[Inst].count - 1]) + 20, static_cast<std::uint32_t>(instrumentBags.size()));
    }
    WriteZones(out, data, instrumentBags, instrumentZoneList, newSample, Ibag, Imod, Igen);
    {
        ChunkWriter w(out, Shdr);
        // Headers are copied unchanged: their offsets count from the start of the sample chunk,
        // which Read passes through where it was.
        for (std::size_t s : samples)
            w.Add(data[Shdr][s]);
        w.Add(data[Shdr][data[Shdr].count - 1]);
    }
    // The size leaves out the tag and the size field themselves.
    Put32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));

    view->m_passThrough = layout.presetListAt;
    // The list's new length changes the length of the whole file, and the RIFF header has to agree
    // with it, less its own 8 bytes.
    Put32(view->m_riffSize, static_cast<std::uint32_t>(view->Size() - 8));
    return view;
}

// The descriptor has to be open on the file the view was built from, with its contents unchanged,
// since the offsets come from that file.
bool NarrowedFont::Read(int fd, std::uint64_t offset, void* buffer, std::size_t count) const
{
    // The first test keeps the subtraction from wrapping. A range that runs past the end fails as
    // a whole rather than being cut short.
    if (offset > Size() || count > Size() - offset)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    // A range may span both parts: with the list at 1000, reading 30 bytes from 990 takes 10 from
    // the file and 20 from memory.
    if (offset < m_passThrough) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_passThrough - offset));
        if (!ReadAt(fd, offset, out, n))
            return false;
        // Replaces whichever of bytes 4 to 7 the range covers. Reading 4 bytes from offset 6
        // overwrites the first two with m_riffSize[2] and [3]; a range elsewhere leaves the loop
        // empty.
        for (std::uint64_t b = std::max<std::uint64_t>(offset, 4); b < std::min<std::uint64_t>(offset + n, 8); ++b)
            out[b - offset] = m_riffSize[b - 4];
        offset += n;
        out += n;
        count -= n;
    }
    if (count > 0)
        std::memcpy(out, m_presetData.data() + (offset - m_passThrough), count);
    return true;
}

// ---- the loader ----------------------------------------------------------------------------

namespace {

// Created on first use, so it is there even for a caller that runs during static initialization.
std::mutex& ViewsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A multimap, as one path may be registered several times at once. Touched only with ViewsMutex
// held.
std::multimap<std::string, std::shared_ptr<const NarrowedFont>>& Views()
{
    static std::multimap<std::string, std::shared_ptr<const NarrowedFont>> views;
    return views;
}

// One open file as FluidSynth sees it, made by OpenCallback and deleted by CloseCallback. Holding
// the view keeps it alive if its registration ends in between.
struct OpenFont {
    int fd = -1;
    std::shared_ptr<const NarrowedFont> view; // null: the file whole
    std::uint64_t size = 0;
    // The read position lives here because ReadAt does not move the descriptor's.
    std::uint64_t at = 0;
};

void* OpenCallback(const char* filename)
{
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* font = new OpenFont;
    font->fd = fd;
    {
        const std::lock_guard<std::mutex> lock(ViewsMutex());
        // The name has to match the registered path character for character. With several views
        // under it, any one of them may be found.
        const auto it = Views().find(filename);
        if (it != Views().end())
            font->view = it->second;
    }
    struct stat st {};
    // The size is the view's, not the file's, so seeking from the end lands at the end of the new
    // list. If fstat fails it stays 0 and reads of any bytes fail.
    if (font->view)
        font->size = font->view->Size();
    else if (::fstat(fd, &st) == 0)
        font->size = static_cast<std::uint64_t>(st.st_size);
    return font;
}

int ReadCallback(void* buffer, fluid_long_long_t count, void* handle)
{
    auto* font = static_cast<OpenFont*>(handle);
    // count is compared with the size first, so the subtraction cannot wrap. With size 100 and
    // position 90, 10 bytes pass and 11 do not.
    if (count < 0 || static_cast<std::uint64_t>(count) > font->size || font->at > font->size - count)
        return FLUID_FAILED;
    const std::size_t n = static_cast<std::size_t>(count);
    if (!(font->view ? font->view->Read(font->fd, font->at, buffer, n) : ReadAt(font->fd, font->at, buffer, n)))
        return FLUID_FAILED;
    // Moves on only after a full read; a failed one leaves the position where it was.
    font->at += n;
    return FLUID_OK;
}

int SeekCallback(void* handle, fluid_long_long_t offset, int origin)
{
    auto* font = static_cast<OpenFont*>(handle);
    // An unknown origin gives -1, which the next test refuses.
    const fluid_long_long_t base = origin == SEEK_SET   ? 0
                                   : origin == SEEK_CUR ? static_cast<fluid_long_long_t>(font->at)
                                   : origin == SEEK_END ? static_cast<fluid_long_long_t>(font->size)
                                                        : -1;
    if (base < 0 || base + offset < 0)
        return FLUID_FAILED;
    // A position past the end is accepted here; the next read from it fails.
    font->at = static_cast<std::uint64_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t TellCallback(void* handle)
{
    return static_cast<fluid_long_long_t>(static_cast<OpenFont*>(handle)->at);
}

int CloseCallback(void* handle)
{
    auto* font = static_cast<OpenFont*>(handle);
    const int r = ::close(font->fd);
    // Freed even when close fails, so the handle must not be used again either way.
    delete font;
    return r == 0 ? FLUID_OK : FLUID_FAILED;
}

} // namespace

// The view is offered to files opened while this object lives.
NarrowedFontRegistration::NarrowedFontRegistration(std::string path, std::shared_ptr<const NarrowedFont> view)
    : m_path(std::move(path)), m_view(std::move(view))
{
    const std::lock_guard<std::mutex> lock(ViewsMutex());
    Views().emplace(m_path, m_view);
}

NarrowedFontRegistration::~NarrowedFontRegistration()
{
    const std::lock_guard<std::mutex> lock(ViewsMutex());
    const auto range = Views().equal_range(m_path);
    // Entries are compared by pointer, so another view under the same path stays.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == m_view) {
            Views().erase(it);
            // One entry per registration: a view registered twice keeps its other entry. Leaving
            // at once also matters because erasing made the iterator invalid.
            break;
        }
}

// LoadFluidSynth must have succeeded before this, as the pointers in Fluid are called unchecked.
// Returns null on failure; otherwise the loader is the caller's to add to a synthesizer or delete.
fluid_sfloader_t* NewNarrowingLoader(fluid_settings_t* settings)
{
    fluid_sfloader_t* loader = Fluid().new_fluid_defsfloader(settings);
    if (loader && Fluid().fluid_sfloader_set_callbacks(loader, OpenCallback, ReadCallback, SeekCallback, TellCallback,
                                                       CloseCallback) != FLUID_OK) {
        // The caller gets null and could not free it.
        Fluid().delete_fluid_sfloader(loader);
        return nullptr;
    }
    return loader;
}
