/*
 * Takes a SoundFont's bytes apart in two stages. SoundFontLayout::Read walks the chunks from the
 * front of the file to its end and records where they lie; PresetData::Read then loads the preset
 * records through that layout and checks their indices against one another. Either stage stops at
 * the first problem and hands back its description instead of a result. PresetData keeps the raw
 * records beside tables of where zones, generators and modulators start, and Zone decodes a zone
 * from them at each call, relying on the order ReadLevel has checked.
 */
#include "sound_font_file.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace sf2;

// A chunk id as it reads, quoted; an id that is not text shows as its bytes, so garbage reads
// as garbage.
std::string Shown(const unsigned char* p)
{
    bool text = true;
    for (int i = 0; i < 4; ++i)
        text = text && p[i] >= 0x20 && p[i] < 0x7F;
    if (text)
        return "'" + std::string(reinterpret_cast<const char*>(p), 4) + "'";
    // "0x", eight digits and the closing zero take 11 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
    return hex;
}

std::string Quoted(const ChunkId& id)
{
    return "'" + std::string(id.data(), id.size()) + "'";
}

// `header` must hold 8 bytes, or 12 for a list, whose form follows the size. `at` is the place of
// the header, not of the data.
SoundFontChunk ChunkAt(const unsigned char* header, std::uint64_t at, bool list)
{
    SoundFontChunk chunk;
    std::copy_n(header, 4, chunk.id.begin());
    if (list)
        std::copy_n(header + 8, 4, chunk.form.begin());
    chunk.at = at;
    chunk.size = Le32(header + 4);
    return chunk;
}

// The INFO list's chunks, which must be the ones the format defines, of the sizes it allows.
std::string ReadInfo(ByteSource& bytes, std::uint64_t at, std::uint64_t end, unsigned* major,
                     std::vector<SoundFontChunk>* chunks)
{
    while (at < end) {
        // Eight bytes of header, and room for the four bytes of a version.
        unsigned char chunk[12];
        // `at` is below `end` here and the size check further down keeps it from passing `end`, so
        // the difference does not wrap.
        if (end - at < 8 || !bytes.Read(at, chunk, 8))
            return "the 'INFO' list ends inside a chunk header";
        const std::uint32_t size = Le32(chunk + 4);
        if (std::none_of(kInfoChunks.begin(), kInfoChunks.end(), [&](const ChunkId& id) { return IsId(chunk, id); }))
            return "an unknown chunk " + Shown(chunk) + " in the 'INFO' list";
        // At least 8 bytes are known to be left, so the subtraction cannot wrap; adding `size` to
        // `at` is put off until it is known to fit.
        if (size > end - at - 8)
            return "the " + Shown(chunk) + " chunk runs past the end of the 'INFO' list";
        if (IsId(chunk, kIfil) || IsId(chunk, kIver)) {
            if (size != 4)
                return "the " + Shown(chunk) + " chunk is " + std::to_string(size) + " bytes long, not 4";
        } else if (size % 2 != 0 || size > (IsId(chunk, kIcmt) ? kMostComment : kMostInfoText)) {
            return "the " + Shown(chunk) + " chunk is " + std::to_string(size) + " bytes long";
        }
        if (IsId(chunk, kIfil)) {
            if (!bytes.Read(at + 8, chunk + 8, 4))
                return "cannot read its version";
            *major = Le16(chunk + 8);
            // The version is two 16-bit numbers, major first: the bytes 2, 0, 4, 0 read as 2.4.
            // The minor number only appears in the message.
            const unsigned minor = Le16(chunk + 10);
            if (*major != 2 && *major != 3)
                return "version " + std::to_string(*major) + "." + std::to_string(minor) +
                       " of the format, which velmiro does not read";
        }
        chunks->push_back(ChunkAt(chunk, at, false));
        // Sizes that get this far are even, so there is no pad byte to step over, and at most
        // 65536, so the 32-bit sum does not wrap.
        at += 8 + size;
    }
    return {};
}

} // namespace

RiffForm ReadRiffForm(ByteSource& bytes)
{
    unsigned char head[12];
    // A file too short to give twelve bytes counts as no RIFF file, not as a damaged one.
    if (!bytes.Read(0, head, sizeof head) || !IsId(head, kRiff))
        return RiffForm::NotRiff;
    return IsId(head + 8, kSfbk) ? RiffForm::SoundFont : RiffForm::OtherRiff;
}

std::optional<SoundFontLayout> SoundFontLayout::Read(ByteSource& bytes, std::string* damage)
{
    SoundFontLayout layout;
    layout.m_fileSize = bytes.Size();
    unsigned char head[12];
    if (!bytes.Read(0, head, sizeof head)) {
        *damage = "cannot read its header";
        return std::nullopt;
    }
    // The RIFF size leaves out the 8 bytes before the form: 992 stands for a file of 1000 bytes.
    // Widening before the addition keeps a size near the 32-bit limit from wrapping.
    const std::uint64_t declared = std::uint64_t(Le32(head + 4)) + 8;
    if (layout.m_fileSize < declared) {
        *damage = "cut short: " + std::to_string(layout.m_fileSize) + " of " + std::to_string(declared) + " bytes";
        return std::nullopt;
    }
    // With both tests passed, `declared` is the exact file size and serves as the outer bound for
    // the lists below.
    if (layout.m_fileSize > declared) {
        *damage = std::to_string(layout.m_fileSize - declared) + " bytes after the end its header gives";
        return std::nullopt;
    }
    // The RIFF chunk goes in first and the others follow as they are met, so m_chunks is in file
    // order.
    layout.m_chunks.push_back(ChunkAt(head, 0, true));

    std::uint64_t at = 12;
    for (std::size_t i = 0; i < kLists.size(); ++i) {
        const std::string form = Quoted(kLists[i]);
        unsigned char list[12];
        if (at + sizeof list > declared || !bytes.Read(at, list, sizeof list)) {
            *damage = "no " + form + " list";
            return std::nullopt;
        }
        if (!IsId(list, kList) || !IsId(list + 8, kLists[i])) {
            *damage = Shown(list) + " where the " + form + " list belongs";
            return std::nullopt;
        }
        const SoundFontChunk chunk = ChunkAt(list, at, true);
        // A list's size includes its 4-byte form; less than 4 would put the end before the data,
        // which starts 12 bytes after the header.
        if (chunk.size < 4 || chunk.End() > declared) {
            *damage = "the " + form + " list runs past the end of the file";
            return std::nullopt;
        }
        layout.m_lists[i] = chunk;
        layout.m_chunks.push_back(chunk);
        const std::uint64_t data = at + 12, end = chunk.End();

        if (kLists[i] == kInfo) {
            if (std::string problem = ReadInfo(bytes, data, end, &layout.m_major, &layout.m_chunks); !problem.empty()) {
                *damage = std::move(problem);
                return std::nullopt;
            }
        } else if (kLists[i] == kSdta) {
            // The samples: an empty list only in fonts for sample ROMs. What follows the 'smpl'
            // chunk (24-bit samples in 'sm24') FluidSynth takes or leaves without complaint.
            if (data < end) {
                unsigned char header[8];
                if (data + sizeof header > end || !bytes.Read(data, header, sizeof header)) {
                    *damage = "the sample data has no 'smpl' chunk";
                    return std::nullopt;
                }
                if (!IsId(header, kSmpl)) {
                    *damage = Shown(header) + " where the 'smpl' chunk belongs";
                    return std::nullopt;
                }
                const SoundFontChunk sample = ChunkAt(header, data, false);
                if (sample.End() > end) {
                    *damage = "the 'smpl' chunk runs past the end of the sample data";
                    return std::nullopt;
                }
                // Sample headers are later measured against this size (SampleUsable in
                // narrowed_font.cpp).
                layout.m_sampleChunkSize = sample.size;
                layout.m_chunks.push_back(sample);
                // RIFF pads a chunk of odd size with one byte that the size does not count: after
                // 101 bytes of samples the next header lies one byte further on.
                const std::uint64_t next = sample.End() + sample.size % 2;
                // The chunk is noted only if it lies wholly inside the list; otherwise it is left
                // out without calling the file damaged.
                if (next + sizeof header <= end && bytes.Read(next, header, sizeof header) &&
                    ChunkAt(header, next, false).End() <= end)
                    layout.m_chunks.push_back(ChunkAt(header, next, false));
            }
        } else {
            std::uint64_t c = data;
            for (int p = 0; p < kPresetChunkCount; ++p) {
                const PresetChunkFormat& expected = kPresetChunks[p];
                unsigned char header[8];
                if (c + sizeof header > end || !bytes.Read(c, header, sizeof header)) {
                    *damage = "the preset data ends before its " + Quoted(expected.id) + " chunk";
                    return std::nullopt;
                }
                if (!IsId(header, expected.id)) {
                    *damage = Shown(header) + " where the " + Quoted(expected.id) + " chunk belongs";
                    return std::nullopt;
                }
                const SoundFontChunk chunk = ChunkAt(header, c, false);
                if (chunk.End() > end) {
                    *damage = "the " + Quoted(expected.id) + " chunk runs past the end of the preset data";
                    return std::nullopt;
                }
                // Makes the record counts exact: a 'phdr' chunk of 76 bytes holds two records, one
                // of 80 is refused.
                if (chunk.size % expected.record != 0) {
                    *damage = "the " + Quoted(expected.id) + " chunk is not made of whole " +
                              std::to_string(expected.record) + "-byte records";
                    return std::nullopt;
                }
                layout.m_presetChunks[p] = chunk;
                layout.m_chunks.push_back(chunk);
                // No pad byte to allow for: each record size in kPresetChunks is even, so a chunk
                // of whole records is even too.
                c = chunk.End();
            }
        }
        // The next list is looked for at this one's declared end, wherever reading inside it
        // stopped.
        at = end;
    }
    return layout;
}

const SoundFontChunk* SoundFontLayout::Find(const ChunkId& id) const
{
    // Lists share the id 'LIST', so they are also found by their form, such as 'pdta'. The first
    // match in file order wins, and the pointer lasts only as long as the layout's chunk list.
    for (const SoundFontChunk& chunk : m_chunks)
        if (chunk.id == id || (chunk.id == kList && chunk.form == id))
            return &chunk;
    return nullptr;
}

// ---- the preset data -------------------------------------------------------------------------

namespace {

// What differs between the preset and the instrument level, so that one ReadLevel and one Zone
// serve both.
struct LevelFormat {
    const char* owner;       // "preset", "instrument"
    PresetChunk chunks[4];   // header, bag, modulator and generator chunks
    unsigned firstZoneField; // where a header's zone index lies
    std::uint16_t reference; // the generator that ends a zone: instrument, sample
};

// Picked by Index(level), so the order of the two entries must agree with it.
constexpr LevelFormat kLevelFormats[2] = {
    {"preset", {Phdr, Pbag, Pmod, Pgen}, kPhdrFirstZone, kInstrument},
    {"instrument", {Inst, Ibag, Imod, Igen}, kInstFirstZone, kSampleId},
};

std::string Name(const unsigned char* p)
{
    std::string name;
    // Stops at a zero byte or after 20 bytes, so a name that fills its field without a closing
    // zero is not read past its end.
    for (unsigned i = 0; i < kNameSize && p[i]; ++i)
        name += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?';
    return name;
}

PresetData::Fault Damaged(std::string detail)
{
    // False is Fault's tooBig, by which CheckSoundFontBytes tells a damaged font from one over a
    // limit.
    return {false, std::move(detail)};
}

PresetData::Fault TooBig(std::uint64_t count, const std::string& what, std::uint32_t limit)
{
    return {true, std::to_string(count) + " " + what + ", more than the " + std::to_string(limit) + " velmiro loads"};
}

} // namespace

bool PresetData::ReadChunk(ByteSource& bytes, const SoundFontLayout& layout, PresetChunk c)
{
    // Takes the chunk in as raw bytes; fields are decoded only when asked for. The layout has
    // already placed the chunk inside the file, so its size cannot ask for more memory than the
    // file has bytes. An empty chunk succeeds without a read.
    m_counts[c] = layout.Records(c);
    m_chunks[c].resize(m_counts[c] * kPresetChunks[c].record);
    return m_chunks[c].empty() || bytes.Read(layout.PresetChunk(c).Data(), m_chunks[c].data(), m_chunks[c].size());
}

std::shared_ptr<const PresetData> PresetData::Read(ByteSource& bytes, const SoundFontLayout& layout,
                                                   const Limits& limits, Fault* fault)
{
    std::shared_ptr<PresetData> data(new PresetData);
    // Even a font without samples has the terminal record, and the subtraction below depends on
    // it.
    if (layout.Records(Shdr) == 0) {
        *fault = Damaged("the 'shdr' chunk is empty");
        return nullptr;
    }
    // Limits are tested on the layout's counts, before the records are loaded. A limit of 0 means
    // none.
    if (const std::uint32_t samples = layout.Records(Shdr) - 1; limits.samples && samples > limits.samples) {
        *fault = TooBig(samples, "samples", limits.samples);
        return nullptr;
    }
    // Both levels must be in place before CheckReferences, which holds the presets' targets
    // against the number of instruments.
    for (Level level : {Level::Preset, Level::Instrument})
        if (std::optional<Fault> problem = data->ReadLevel(bytes, layout, level, limits)) {
            *fault = std::move(*problem);
            return nullptr;
        }
    if (!data->ReadChunk(bytes, layout, Shdr)) {
        *fault = Damaged("cannot read the 'shdr' chunk");
        return nullptr;
    }
    if (std::optional<Fault> problem = data->CheckReferences()) {
        *fault = std::move(*problem);
        return nullptr;
    }
    return data;
}

std::optional<PresetData::Fault> PresetData::ReadLevel(ByteSource& bytes, const SoundFontLayout& layout, Level level,
                                                       const Limits& limits)
{
    const LevelFormat& format = kLevelFormats[Index(level)];
    const PresetChunk headerChunk = format.chunks[0], bagChunk = format.chunks[1], modChunk = format.chunks[2],
                      genChunk = format.chunks[3];
    const std::string headerId = Quoted(kPresetChunks[headerChunk].id);
    const std::string bagId = Quoted(kPresetChunks[bagChunk].id);
    Levels& levels = m_levels[Index(level)];

    const std::uint32_t headers = layout.Records(headerChunk);
    if (headers == 0)
        return Damaged("the " + headerId + " chunk is empty");
    // The terminal header is no owner: 190 records make 189 presets.
    levels.owners = headers - 1;
    const std::uint32_t mostOwners = level == Level::Preset ? limits.presets : limits.instruments;
    if (mostOwners && levels.owners > mostOwners)
        return TooBig(levels.owners, std::string(format.owner) + "s", mostOwners);
    if (!ReadChunk(bytes, layout, headerChunk))
        return Damaged("cannot read the " + headerId + " chunk");

    // The last header only closes the list, and a list without owners has no zones at all.
    const auto zoneIndex = [&](std::size_t i) { return Le16(Record(headerChunk, i) + format.firstZoneField); };
    // Once the indices are known not to fall, the differences taken from them cannot be negative.
    // Equal neighbours are allowed and mean an owner without zones.
    for (std::size_t i = 1; levels.owners > 0 && i < headers; ++i)
        if (zoneIndex(i) < zoneIndex(i - 1))
            return Damaged("the zone indices of the " + headerId + " chunk go backwards");
    // Indices are shifted to start at 0: 5, 8 and 12 become 0, 3 and 7. The terminal header gets
    // an entry too, so that `owner + 1` also gives the end of the last owner's zones.
    for (std::size_t i = 0; i < headers; ++i)
        levels.firstZone.push_back(levels.owners > 0 ? zoneIndex(i) - zoneIndex(0) : 0);
    const std::size_t zones = levels.firstZone.back();

    const std::uint32_t bags = layout.Records(bagChunk);
    // One bag for each zone and a terminal one. The equality also keeps `zones` a valid index into
    // the tables filled below.
    if (bags != zones + 1)
        return Damaged("the " + bagId + " chunk holds " + std::to_string(bags) + " records where the " + headerId +
                       " chunk gives " + std::to_string(zones + 1));
    const std::uint32_t mostZones = level == Level::Preset ? limits.presetZones : limits.instrumentZones;
    if (mostZones && zones > mostZones)
        return TooBig(zones, std::string(format.owner) + " zones", mostZones);
    if (!ReadChunk(bytes, layout, bagChunk))
        return Damaged("cannot read the " + bagId + " chunk");

    const auto index = [&](std::size_t bag, unsigned field) { return Le16(Record(bagChunk, bag) + field); };
    // Runs over the terminal bag too, whose indices close the last zone. Without zones the one
    // bag's own indices are ignored and 0 is stored.
    for (std::size_t z = 0; z < bags; ++z) {
        if (zones > 0 && z > 0 && index(z, kBagFirstGen) < index(z - 1, kBagFirstGen))
            return Damaged("the generator indices of the " + bagId + " chunk go backwards");
        if (zones > 0 && z > 0 && index(z, kBagFirstMod) < index(z - 1, kBagFirstMod))
            return Damaged("the modulator indices of the " + bagId + " chunk go backwards");
        levels.firstGen.push_back(zones > 0 ? index(z, kBagFirstGen) - index(0, kBagFirstGen) : 0);
        levels.firstMod.push_back(zones > 0 ? index(z, kBagFirstMod) - index(0, kBagFirstMod) : 0);
        // A zone's modulators are known only at the next bag, so this measures zone z - 1: starts
        // of 0, 3 and 10 give 7 for zone 1 when z is 2.
        if (const std::size_t mods = z > 0 ? levels.firstMod[z] - levels.firstMod[z - 1] : 0;
            limits.modulatorsPerZone && mods > limits.modulatorsPerZone)
            return Fault{true, "a zone with " + std::to_string(mods) + " modulators, more than the " +
                                   std::to_string(limits.modulatorsPerZone) + " velmiro loads"};
    }

    // The terminal record may be left out of both.
    const struct {
        PresetChunk chunk;
        std::size_t expected;
        const char* what;
    } lists[] = {{modChunk, levels.firstMod[zones], "modulators"}, {genChunk, levels.firstGen[zones], "generators"}};
    for (const auto& list : lists) {
        const std::uint32_t records = layout.Records(list.chunk);
        // Zones that add up to 120 generators take a chunk of 120 or 121 records. Fewer would let
        // Zone read past the loaded records, as it does not test the range itself.
        if (records != list.expected && records != list.expected + 1)
            return Damaged("the " + Quoted(kPresetChunks[list.chunk].id) + " chunk holds " + std::to_string(records) +
                           " " + list.what + " where the zones give " + std::to_string(list.expected));
        if (!ReadChunk(bytes, layout, list.chunk))
            return Damaged("cannot read the " + Quoted(kPresetChunks[list.chunk].id) + " chunk");
    }
    return std::nullopt;
}

std::optional<PresetData::Fault> PresetData::CheckReferences() const
{
    const std::size_t instruments = Owners(Level::Instrument);
    std::vector<bool> played(instruments);
    for (std::size_t p = 0; p < Owners(Level::Preset); ++p)
        for (std::size_t z = FirstZone(Level::Preset, p); z < FirstZone(Level::Preset, p + 1); ++z) {
            const int i = Zone(Level::Preset, z).target;
            if (i < 0)
                continue;
            // The target comes straight from the file and is used as an index into `played` here
            // and in CheckLoadedSize, so it must be tested before either.
            if (static_cast<std::size_t>(i) >= instruments)
                return Damaged("preset '" + Name(Level::Preset, p) + "' refers to instrument " + std::to_string(i) +
                               ", but there are only " + std::to_string(instruments));
            played[static_cast<std::size_t>(i)] = true;
        }
    // Only instruments that some preset plays are checked, so a bad sample number in an unplayed
    // one does not refuse the font. Code that uses an instrument zone's target as a sample index
    // must therefore reach the instrument through a preset zone, as NarrowedFont::Build does.
    for (std::size_t i = 0; i < instruments; ++i)
        for (std::size_t z = FirstZone(Level::Instrument, i); played[i] && z < FirstZone(Level::Instrument, i + 1); ++z)
            if (const int s = Zone(Level::Instrument, z).target; s >= 0 && static_cast<std::size_t>(s) >= Samples())
                return Damaged("instrument '" + Name(Level::Instrument, i) + "' refers to sample " + std::to_string(s) +
                               ", but there are only " + std::to_string(Samples()));
    return std::nullopt;
}

std::string PresetData::Name(Level level, std::size_t owner) const
{
    // The leading :: picks the free function above; inside the class a plain Name would find this
    // member instead.
    return ::Name(Record(kLevelFormats[Index(level)].chunks[0], owner));
}

std::uint16_t PresetData::Bank(std::size_t preset) const
{
    return Le16(Record(Phdr, preset) + kPhdrBank);
}

std::uint16_t PresetData::Program(std::size_t preset) const
{
    return Le16(Record(Phdr, preset) + kPhdrProgram);
}

// Walks the zone's generators in file order and applies the rules on where ranges count. It does
// not test `zone`, which must be below the level's number of zones because entry `zone + 1` is
// read as its end. A target found here lies between 0 and 65535, so a negative one marks a zone
// that names no instrument or sample.
SoundFontZone PresetData::Zone(Level level, std::size_t zone) const
{
    const LevelFormat& format = kLevelFormats[Index(level)];
    const PresetChunk gens = format.chunks[3];
    const Levels& levels = m_levels[Index(level)];
    SoundFontZone z;
    z.firstGen = levels.firstGen[zone];
    z.endGen = levels.firstGen[zone + 1];
    z.firstMod = levels.firstMod[zone];
    z.endMod = levels.firstMod[zone + 1];
    int order = 0; // 0: nothing yet; 1: after the key range; 2: after anything else
    for (std::size_t g = z.firstGen; g < levels.firstGen[zone + 1]; ++g) {
        const unsigned char* record = Record(gens, g);
        const unsigned oper = Le16(record + kGenOper);
        if (oper == kKeyRange) {
            // The amount's low byte is the lowest key and its high byte the highest: 60 and 72
            // cover keys 60 to 72. A key range that comes later is passed over and leaves the
            // zone's range as it was.
            if (order == 0) {
                order = 1;
                z.keyLo = record[kGenAmount];
                z.keyHi = record[kGenAmount + 1];
            }
        } else if (oper == kVelRange) {
            if (order <= 1) {
                z.velLo = record[kGenAmount];
                z.velHi = record[kGenAmount + 1];
            }
            // From here on neither range counts. Key range then velocity range sets both; the
            // other way round only the velocity range takes effect.
            order = std::max(order, 2);
        } else if (oper == format.reference) {
            z.target = Le16(record + kGenAmount);
            // Remembered so that WriteZones can renumber this one record and copy the rest as they
            // are.
            z.targetRecord = g;
            z.endGen = g + 1; // FluidSynth drops what follows
            break;
        } else {
            order = 2;
        }
    }
    return z;
}
