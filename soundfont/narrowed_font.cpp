/*
 * Builds a smaller 'pdta' list for one preset and key, and serves it behind the unmoved front of
 * the font file as one run of bytes. Build finds the preset, collects the zones, instruments and
 * samples still needed, renumbers them from 0, and writes the nine chunks through ChunkWriter and
 * WriteZones. Sample headers keep their offsets, which stay right because the sample data is not
 * moved. Read joins the two parts: bytes before m_passThrough come from the file, those after it
 * from memory.
 */
#include "narrowed_font.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace sf2;
using Level = PresetData::Level;

// Whether FluidSynth keeps the sample (fluid_sample_validate): an instrument's first zone whose
// sample it drops becomes that instrument's global zone.
bool SampleUsable(const PresetData& data, int s, std::uint32_t sampleChunkSize)
{
    const unsigned char* h = data.Record(Shdr, static_cast<std::size_t>(s));
    const unsigned type = Le16(h + kShdrType);
    constexpr unsigned kKnown = kMono | kRight | kLeft | kLinked | kOggVorbis | kRom;
    if ((type & kRom) || (type & ~kKnown))
        return false;
    // The offsets count bytes in a compressed sample and 16-bit points in a plain one, so the
    // bound takes the same unit: a chunk of 2000 bytes allows 2000 or 1000.
    std::uint32_t points = sampleChunkSize;
    if (!(type & kOggVorbis)) {
        if (sampleChunkSize % 2)
            return false;
        points /= 2;
    }
    // The header's end lies one past the last point, hence the minus one; an end of 0 stays 0
    // instead of wrapping round. Start 0 and end 100 give 0 < 99, while start 0 and end 1 give 0 <
    // 0 and are refused.
    const std::uint32_t start = Le32(h + kShdrStart), end = Le32(h + kShdrEnd) > 0 ? Le32(h + kShdrEnd) - 1 : 0;
    return end <= points && start < end;
}

std::uint64_t SampleBytes(const PresetData& data, std::size_t s)
{
    const unsigned char* h = data.Record(Shdr, s);
    const std::uint32_t start = Le32(h + kShdrStart), end = Le32(h + kShdrEnd);
    const bool compressed = Le16(h + kShdrType) & kOggVorbis;
    // From start 100 to end 600 is 1000 bytes, or 500 when compressed. An empty or reversed range
    // counts as 0, as the unsigned difference would wrap.
    return end > start ? std::uint64_t(end - start) * (compressed ? 1 : 2) : 0;
}

// Appends a chunk of records to the 'pdta' list being built.
class ChunkWriter {
public:
    // Writes the id and leaves four bytes for the size, which the destructor fills in. A writer
    // must therefore end before the next chunk begins, or its size would take in that chunk too;
    // hence the blocks around each writer below.
    ChunkWriter(std::vector<unsigned char>& out, PresetChunk chunk) : m_out(out), m_record(kPresetChunks[chunk].record)
    {
        m_out.insert(m_out.end(), kPresetChunks[chunk].id.begin(), kPresetChunks[chunk].id.end());
        // An index rather than a pointer, since the vector may move its storage as it grows.
        m_sizeAt = m_out.size();
        m_out.resize(m_out.size() + 4);
    }
    ~ChunkWriter() { Put32(m_out.data() + m_sizeAt, static_cast<std::uint32_t>(m_out.size() - m_sizeAt - 4)); }

    // A copy of a record; returns where it starts, for patching.
    unsigned char* Add(const unsigned char* record)
    {
        m_out.insert(m_out.end(), record, record + m_record);
        // The pointer holds only until the buffer next grows, so patch a record before adding
        // another.
        return m_out.data() + m_out.size() - m_record;
    }
    unsigned char* AddZeros()
    {
        m_out.resize(m_out.size() + m_record);
        return m_out.data() + m_out.size() - m_record;
    }

private:
    std::vector<unsigned char>& m_out;
    unsigned m_record;
    std::size_t m_sizeAt;
};

// The kept zones of one level: bags, modulators and generators, each list from index 0 with its
// terminal record, and the generator that ends each zone pointing at its new target.
void WriteZones(std::vector<unsigned char>& out, const PresetData& data, Level level,
                const std::vector<SoundFontZone>& zones, const std::vector<int>& newTarget)
{
    const bool presets = level == Level::Preset;
    {
        ChunkWriter w(out, presets ? Pbag : Ibag);
        // Running sums: zones of 3 and 2 generators start at 0 and 3, and the terminal record gets
        // 5. They fit the 16-bit fields because a source zone is kept at most once and the
        // source's own indices are 16-bit. The lengths must match what the loops below copy.
        std::uint32_t gens = 0, mods = 0;
        for (const SoundFontZone& zone : zones) {
            unsigned char* r = w.AddZeros();
            Put16(r + kBagFirstGen, gens);
            Put16(r + kBagFirstMod, mods);
            gens += static_cast<std::uint32_t>(zone.endGen - zone.firstGen);
            mods += static_cast<std::uint32_t>(zone.endMod - zone.firstMod);
        }
        unsigned char* terminal = w.AddZeros();
        Put16(terminal + kBagFirstGen, gens);
        Put16(terminal + kBagFirstMod, mods);
    }
    {
        ChunkWriter w(out, presets ? Pmod : Imod);
        for (const SoundFontZone& zone : zones)
            for (std::size_t m = zone.firstMod; m < zone.endMod; ++m)
                w.Add(data.Record(presets ? Pmod : Imod, m));
        w.AddZeros();
    }
    {
        ChunkWriter w(out, presets ? Pgen : Igen);
        for (const SoundFontZone& zone : zones)
            for (std::size_t g = zone.firstGen; g < zone.endGen; ++g) {
                unsigned char* r = w.Add(data.Record(presets ? Pgen : Igen, g));
                // Only the record that PresetData::Zone took the target from is patched. Build
                // gives a new number to each target in the kept zones, so no -1 is written here.
                if (zone.target >= 0 && g == zone.targetRecord)
                    Put16(r + kGenAmount, static_cast<std::uint32_t>(newTarget[static_cast<std::size_t>(zone.target)]));
            }
        w.AddZeros();
    }
}

} // namespace

std::shared_ptr<const NarrowedFont> NarrowedFont::Build(const SoundFontFile& font, const FontNarrowing& narrowing,
                                                        std::string* why)
{
    const PresetData& data = *font.presets;
    const std::uint32_t sampleChunkSize = font.layout.SampleChunkSize();

    // The preset: exactly one of its bank and number, or FluidSynth's choice among several is
    // left to it.
    std::size_t preset = SIZE_MAX;
    for (std::size_t p = 0; p < data.Owners(Level::Preset); ++p) {
        if (data.Program(p) != narrowing.program || data.Bank(p) != narrowing.bank)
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
    // instrument's global zone (the first zone, without a sample or with one it drops). Later
    // zones without a sample FluidSynth drops.
    const auto instrumentZones = [&](std::size_t inst, std::vector<SoundFontZone>* kept = nullptr, int velocity = -1) {
        // One pass serves both uses: without `kept` it only tells whether the instrument sounds,
        // with `kept` it also collects the zones. A negative velocity stands for any velocity.
        bool plays = false;
        const std::size_t first = data.FirstZone(Level::Instrument, inst);
        for (std::size_t z = first; z < data.FirstZone(Level::Instrument, inst + 1); ++z) {
            const SoundFontZone zone = data.Zone(Level::Instrument, z);
            const bool usable = zone.target >= 0 && SampleUsable(data, zone.target, sampleChunkSize);
            const bool sounds = usable && zone.Plays(narrowing.key);
            // A usable first zone that does not cover the key is left out. The zone that then
            // comes first has a usable sample, so it is not mistaken for a global zone.
            if (kept && (sounds || (z == first && !usable)))
                kept->push_back(zone);
            // Velocity affects the answer but not what is kept, so zones for soft strikes stay in
            // the view.
            plays = plays || (sounds && (velocity < 0 || zone.Plays(narrowing.key, velocity)));
        }
        return plays;
    };

    // Preset zones: the global one, and those whose instrument plays the key.
    std::vector<SoundFontZone> presetZones;
    // -1 means dropped and 0 marks an instrument as kept; the loop below turns the marks into new
    // indices.
    std::vector<int> newInstrument(data.Owners(Level::Instrument), -1);
    bool soundsAtFullVelocity = false;
    const std::size_t firstPresetZone = data.FirstZone(Level::Preset, preset);
    for (std::size_t z = firstPresetZone; z < data.FirstZone(Level::Preset, preset + 1); ++z) {
        const SoundFontZone zone = data.Zone(Level::Preset, z);
        const bool global = zone.target < 0 && z == firstPresetZone;
        // A zone that covers the key still goes when no zone of its instrument sounds at that key.
        if (!global && !(zone.Plays(narrowing.key) && instrumentZones(static_cast<std::size_t>(zone.target))))
            continue;
        soundsAtFullVelocity =
            soundsAtFullVelocity || (!global && zone.Plays(narrowing.key, 127) &&
                                     instrumentZones(static_cast<std::size_t>(zone.target), nullptr, 127));
        presetZones.push_back(zone);
        if (zone.target >= 0)
            newInstrument[static_cast<std::size_t>(zone.target)] = 0;
    }

    std::vector<std::size_t> instruments, instrumentStarts;
    std::vector<SoundFontZone> instrumentZoneList;
    // Kept instruments are numbered in their old order: 2 and 5 become 0 and 1. One that two
    // preset zones share is written once.
    for (std::size_t i = 0; i < newInstrument.size(); ++i) {
        if (newInstrument[i] < 0)
            continue;
        newInstrument[i] = static_cast<int>(instruments.size());
        instruments.push_back(i);
        // Taken before the zones are appended: instruments with 3 and 2 kept zones start at 0 and
        // 3.
        instrumentStarts.push_back(instrumentZoneList.size());
        instrumentZones(i, &instrumentZoneList);
    }
    // Samples are marked by target, usable or not. A first zone whose sample FluidSynth drops
    // needs that sample's header in the view, so that it is dropped there too and the zone stays
    // global.
    std::vector<int> newSample(data.Samples(), -1);
    for (const SoundFontZone& zone : instrumentZoneList)
        if (zone.target >= 0)
            newSample[static_cast<std::size_t>(zone.target)] = 0;

    std::shared_ptr<NarrowedFont> view(new NarrowedFont);
    NarrowingSummary& sum = view->m_summary;
    std::vector<std::size_t> samples;
    for (std::size_t s = 0; s < data.Samples(); ++s) {
        // Added before the skip, so that the total covers the whole font.
        sum.sampleBytesInFont += SampleBytes(data, s);
        if (newSample[s] < 0)
            continue;
        newSample[s] = static_cast<int>(samples.size());
        samples.push_back(s);
        sum.sampleBytes += SampleBytes(data, s);
        sum.compressed = sum.compressed || (Le16(data.Record(Shdr, s) + kShdrType) & kOggVorbis);
    }
    sum.presets = 1;
    sum.presetsInFont = static_cast<unsigned>(data.Owners(Level::Preset));
    sum.instruments = static_cast<unsigned>(instruments.size());
    sum.instrumentsInFont = static_cast<unsigned>(data.Owners(Level::Instrument));
    sum.samples = static_cast<unsigned>(samples.size());
    sum.samplesInFont = static_cast<unsigned>(data.Samples());
    sum.soundsAtFullVelocity = soundsAtFullVelocity;

    std::vector<unsigned char>& out = view->m_presetData;
    out.assign(kList.begin(), kList.end());
    // Leaves four bytes for the list's size, known only once all nine chunks are written.
    out.resize(8);
    out.insert(out.end(), kPdta.begin(), kPdta.end());
    {
        ChunkWriter w(out, Phdr);
        Put16(w.Add(data.Record(Phdr, preset)) + kPhdrFirstZone, 0);
        // The record after the last preset closes the list; its zone index must be the number of
        // kept zones, as that is where the preset's zones end.
        Put16(w.Add(data.Record(Phdr, data.Owners(Level::Preset))) + kPhdrFirstZone,
              static_cast<std::uint32_t>(presetZones.size()));
    }
    WriteZones(out, data, Level::Preset, presetZones, newInstrument);
    {
        ChunkWriter w(out, Inst);
        for (std::size_t k = 0; k < instruments.size(); ++k)
            Put16(w.Add(data.Record(Inst, instruments[k])) + kInstFirstZone,
                  static_cast<std::uint32_t>(instrumentStarts[k]));
        Put16(w.Add(data.Record(Inst, data.Owners(Level::Instrument))) + kInstFirstZone,
              static_cast<std::uint32_t>(instrumentZoneList.size()));
    }
    WriteZones(out, data, Level::Instrument, instrumentZoneList, newSample);
    {
        ChunkWriter w(out, Shdr);
        for (std::size_t s : samples)
            w.Add(data.Record(Shdr, s));
        w.Add(data.Record(Shdr, data.Samples()));
    }
    Put32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));

    // The third list is 'pdta', so the new list starts exactly where the file's own did.
    view->m_passThrough = font.layout.List(2).at;
    // Comes last, because Size() needs both m_passThrough and the finished preset data. The RIFF
    // size leaves out its own 8-byte header.
    Put32(view->m_riffSize, static_cast<std::uint32_t>(view->Size() - 8));
    return view;
}

bool NarrowedFont::Read(ByteSource& file, std::uint64_t offset, void* buffer, std::size_t count) const
{
    // The first test keeps the subtraction from wrapping, and the second avoids adding offset and
    // count, which could overflow.
    if (offset > Size() || count > Size() - offset)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    if (offset < m_passThrough) {
        // A read may straddle the join: with m_passThrough at 1000, 100 bytes from 950 take 50
        // from the file and 50 from the built list.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_passThrough - offset));
        if (!file.Read(offset, out, n))
            return false;
        // Overlays the part of bytes 4 to 7 that this read covers. Four bytes from offset 6 get
        // m_riffSize[2] and [3] in their first two places.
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
