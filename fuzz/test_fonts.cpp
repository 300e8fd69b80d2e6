/*
 * Builds sound fonts in memory, entirely from generated audio, and edits or saves their bytes. A
 * kit function synthesizes the samples, lays presets and one instrument over them and returns a
 * FontSpec, which a caller can alter before Write serializes it through the Riff buffer. Write
 * takes the spec as it stands and checks nothing, so bad indices or counts reach the bytes
 * unchanged. The SoundFont 3 path encodes each sample with libsndfile through callbacks on a
 * memory buffer. Finding and resizing chunks relies on SoundFontLayout, so those work only on
 * bytes it can read.
 */
#include "test_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include <sndfile.h>

#include "soundfont/byte_source.h"
#include "soundfont/sound_font_file.h"

namespace testfont {

using namespace sf2;

namespace {

// An append-only little-endian writer for nested chunks. Open returns the offset of the chunk's
// header, and Close needs that offset back once the contents are written. Inner chunks must be
// closed before the list around them, because Close measures up to the current end of the buffer.
class Riff {
public:
    Bytes bytes;

    void Id(const ChunkId& id) { bytes.insert(bytes.end(), id.begin(), id.end()); }
    void U8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    // Keeps the low 16 bits only, so a running index past 65535 wraps without notice: 65536 is
    // written as 0.
    void U16(unsigned v)
    {
        U8(v & 0xFF);
        U8(v >> 8 & 0xFF);
    }
    void U32(std::uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // A fixed-width field: a longer name is cut, leaving no terminating zero, and a shorter one is
    // filled with zeros. An empty name therefore writes a block of zeros, which the terminal
    // records use.
    void Name(const std::string& name, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            U8(i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    }
    void Raw(const Bytes& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

    // A chunk; Close fills in its size.
    std::size_t Open(const ChunkId& id)
    {
        const std::size_t at = bytes.size();
        Id(id);
        // A placeholder that holds the four bytes until Close knows the size.
        U32(0);
        return at;
    }
    std::size_t Open(PresetChunk chunk) { return Open(kPresetChunks[chunk].id); }
    // A list of that form, or the RIFF form itself.
    std::size_t OpenList(const ChunkId& form, const ChunkId& id = kList)
    {
        const std::size_t at = Open(id);
        Id(form);
        return at;
    }
    void Close(std::size_t at)
    {
        // Chunks start at even offsets, so the parity of the whole buffer is that of this chunk.
        // The padding goes in before the size is taken and is counted in it: five bytes of
        // contents give a size of 6.
        if (bytes.size() % 2)
            U8(0);
        Put32(bytes, at + 4, static_cast<std::uint32_t>(bytes.size() - at - 8));
    }
};

// A zone index chunk (pbag, ibag): for each zone, the index of its first generator and first
// modulator. A zone ends where the next begins, so one more pair must follow the last zone. Two
// zones of three generators and no modulators, from base 0, give (0,0), (3,0) and (6,0). The base
// shifts the indices but not the records they point to.
template <typename Owner>
void WriteBags(Riff& riff, PresetChunk id, const std::vector<Owner>& owners, std::uint16_t base)
{
    const std::size_t chunk = riff.Open(id);
    unsigned generators = base, modulators = base;
    for (const Owner& owner : owners)
        for (const Zone& zone : owner.zones) {
            riff.U16(generators);
            riff.U16(modulators);
            generators += static_cast<unsigned>(zone.generators.size());
            modulators += static_cast<unsigned>(zone.modulators.size());
        }
    riff.U16(generators);
    riff.U16(modulators);
    riff.Close(chunk);
}

// A zone record chunk (pmod, pgen, imod, igen): every zone's records of one kind, in order, then
// the terminal record where the font has them.
template <typename Owner, typename Record, typename Write>
void WriteZoneRecords(Riff& riff, PresetChunk id, const std::vector<Owner>& owners, std::vector<Record> Zone::*records,
                      bool terminal, Write write)
{
    const std::size_t chunk = riff.Open(id);
    for (const Owner& owner : owners)
        for (const Zone& zone : owner.zones)
            for (const Record& record : zone.*records)
                write(record);
    // The all-zero record takes its width from the chunk table, which has to agree with the bytes
    // the write callback emits for one record.
    if (terminal)
        riff.Name({}, kPresetChunks[id].record);
    riff.Close(chunk);
}

template <typename Owner>
void WriteModulators(Riff& riff, PresetChunk id, const std::vector<Owner>& owners, bool terminal)
{
    // The field order here is the record's order in the file; the signed amount is written as its
    // two's complement bits.
    WriteZoneRecords(riff, id, owners, &Zone::modulators, terminal, [&](const Modulator& m) {
        riff.U16(m.source);
        riff.U16(m.dest);
        riff.U16(static_cast<std::uint16_t>(m.amount));
        riff.U16(m.amountSource);
        riff.U16(m.transform);
    });
}

template <typename Owner>
void WriteGenerators(Riff& riff, PresetChunk id, const std::vector<Owner>& owners, bool terminal)
{
    WriteZoneRecords(riff, id, owners, &Zone::generators, terminal, [&](const Generator& g) {
        riff.U16(g.oper);
        riff.U16(g.amount);
    });
}

// Packs a range into a generator amount, low bound in the low byte: key 36 alone is 0x2424, and 0
// to 127 is 0x7F00.
std::uint16_t Range(unsigned lo, unsigned hi)
{
    return static_cast<std::uint16_t>(lo | hi << 8);
}

// A bass drum: a sine falling from 120 to 50 Hz under a quick decay.
std::vector<std::int16_t> Kick(unsigned frames, double rate)
{
    std::vector<std::int16_t> s(frames);
    double phase = 0;
    for (unsigned i = 0; i < frames; ++i) {
        const double t = i / rate;
        // The phase is summed frame by frame because the pitch keeps changing; multiplying the
        // current frequency by the time would give a wrong sweep. With 400 frames at 22050 Hz the
        // sound stops after about 18 ms, when the pitch has come down to about 74 Hz.
        phase += 2 * std::numbers::pi * (50 + 70 * std::exp(-t * 60)) / rate;
        s[i] = static_cast<std::int16_t>(20000 * std::exp(-t * 40) * std::sin(phase));
    }
    return s;
}

// A snare: decaying noise from a fixed generator, so every build writes the same bytes.
std::vector<std::int16_t> Snare(unsigned frames, double rate)
{
    std::vector<std::int16_t> s(frames);
    std::uint32_t x = 12345;
    for (unsigned i = 0; i < frames; ++i) {
        // Relies on unsigned arithmetic wrapping at 32 bits. The high half is used below because
        // the low bits of such a generator repeat quickly; it maps 0..65535 to -1 up to just under
        // 1.
        x = x * 1664525u + 1013904223u;
        const double noise = static_cast<double>(x >> 16) / 32768.0 - 1.0;
        s[i] = static_cast<std::int16_t>(12000 * std::exp(-30.0 * i / rate) * noise);
    }
    return s;
}

struct KitSample {
    std::string name;
    std::vector<std::int16_t> frames;
    std::uint8_t key;
    bool looped;
};

// The kick is there for any count, even 0, and the snare joins it from 2 up; larger counts add
// nothing more.
std::vector<KitSample> KitSamples(unsigned count)
{
    const double rate = 22050;
    std::vector<KitSample> samples{{"Kick", Kick(400, rate), 36, false}};
    if (count > 1)
        samples.push_back({"Snare", Snare(400, rate), 38, true});
    return samples;
}

// Presets and instrument for the kit's samples; the headers are the caller's.
FontSpec KitLayout(const std::vector<KitSample>& samples)
{
    FontSpec font;
    Instrument kit{"Kit", {}};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned key = samples[i].key;
        // The format wants the key range first in a zone and the sample last. The sample number is
        // the position in the list, so callers must add their headers in that same order.
        kit.zones.push_back({{{kKeyRange, Range(key, key)},
                              {kSampleModes, samples[i].looped ? std::uint16_t(1) : std::uint16_t(0)},
                              {kSampleId, static_cast<std::uint16_t>(i)}},
                             {}});
    }
    font.instruments.push_back(kit);
    // The drum kit, and a melodic preset on the same instrument so that bank 0 is not empty.
    font.presets.push_back({"Standard", 0, 128, {{{{kInstrument, 0}}, {}}}});
    font.presets.push_back({"Tones", 0, 0, {{{{kKeyRange, Range(0, 127)}, {kInstrument, 0}}, {}}}});
    return font;
}

// The file libsndfile believes it is writing. All the callbacks share its one position, as they
// would with a real file.
struct MemoryFile {
    Bytes data;
    sf_count_t at = 0;
};

sf_count_t Length(void* user)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data.size());
}

sf_count_t Seek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : Length(user);
    f->at = base + offset;
    return f->at;
}

sf_count_t Read(void* ptr, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    // A position at or past the end gives a count of 0, which libsndfile takes as the end of the
    // file.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, Length(user) - f->at));
    std::memcpy(ptr, f->data.data() + f->at, static_cast<std::size_t>(n));
    f->at += n;
    return n;
}

sf_count_t WriteTo(const void* ptr, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(f->at + count);
    // Grows only when the write ends past the current end, so going back to overwrite earlier
    // bytes keeps what follows them.
    if (f->data.size() < end)
        f->data.resize(end);
    std::memcpy(f->data.data() + f->at, ptr, static_cast<std::size_t>(count));
    f->at += count;
    return count;
}

sf_count_t Tell(void* user)
{
    return static_cast<MemoryFile*>(user)->at;
}

// One mono Ogg Vorbis stream, as a SoundFont 3 file holds each sample.
Bytes OggVorbis(const std::vector<std::int16_t>& frames, unsigned rate)
{
    // The callbacks must stand in the order of the SF_VIRTUAL_IO fields: length, seek, read,
    // write, tell.
    SF_VIRTUAL_IO io{Length, Seek, Read, WriteTo, Tell};
    MemoryFile file;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!sf) {
        std::fprintf(stderr, "test fonts: cannot encode Ogg Vorbis: %s\n", sf_strerror(nullptr));
        return {};
    }
    sf_write_short(sf, frames.data(), static_cast<sf_count_t>(frames.size()));
    // Closing makes the encoder write out what it still holds, so the buffer is complete only
    // after this.
    sf_close(sf);
    return file.data;
}

} // namespace

// Overwrites four bytes in place, little-endian; they must already exist.
void Put32(Bytes& font, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        font[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t Get32(const Bytes& font, std::size_t at)
{
    // Each byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
    // sign bit.
    return std::uint32_t(font[at]) | std::uint32_t(font[at + 1]) << 8 | std::uint32_t(font[at + 2]) << 16 |
           std::uint32_t(font[at + 3]) << 24;
}

// Gives the offset of the chunk's header, so its size is at +4 and its contents at +8. The result
// is npos when the layout cannot be read or has no such chunk. The id must have four characters.
std::size_t FindChunk(const Bytes& font, const char* id)
{
    MemorySource bytes(font);
    std::string damage;
    const std::optional<SoundFontLayout> layout = SoundFontLayout::Read(bytes, &damage);
    const SoundFontChunk* chunk = layout ? layout->Find({id[0], id[1], id[2], id[3]}) : nullptr;
    return chunk ? static_cast<std::size_t>(chunk->at) : std::string::npos;
}

Bytes Write(const FontSpec& font)
{
    Riff riff;
    const std::size_t top = riff.OpenList(kSfbk, kRiff);

    const std::size_t info = riff.OpenList(kInfo);
    std::size_t chunk = riff.Open(kIfil);
    riff.U16(font.major);
    riff.U16(font.minor);
    riff.Close(chunk);
    chunk = riff.Open(kIsng);
    riff.Name("EMU8000", 8);
    riff.Close(chunk);
    chunk = riff.Open(kInam);
    riff.Name(font.name, font.name.size() + 1);
    riff.Close(chunk);
    riff.Close(info);

    const std::size_t sdta = riff.OpenList(kSdta);
    chunk = riff.Open(kSmpl);
    riff.Raw(font.samples);
    riff.Close(chunk);
    if (!font.samples24.empty()) {
        chunk = riff.Open(kSm24);
        riff.Raw(font.samples24);
        riff.Close(chunk);
    }
    riff.Close(sdta);

    const std::size_t pdta = riff.OpenList(kPdta);
    chunk = riff.Open(Phdr);
    // Each preset stores the index of its first zone, and the closing record stores the total: two
    // presets of one zone each give 0, 1 and 2.
    unsigned bag = font.indexBase;
    for (const Preset& p : font.presets) {
        riff.Name(p.name, kNameSize);
        riff.U16(p.program);
        riff.U16(p.bank);
        riff.U16(bag);
        riff.U32(0);
        riff.U32(0);
        riff.U32(0);
        bag += static_cast<unsigned>(p.zones.size());
    }
    // The zeros after the name also cover the program and bank, up to the zone index, which must
    // be real because it ends the last preset's zones.
    riff.Name("EOP", kPhdrFirstZone);
    riff.U16(bag);
    riff.Name({}, 12);
    riff.Close(chunk);
    WriteBags(riff, Pbag, font.presets, font.indexBase);
    WriteModulators(riff, Pmod, font.presets, font.terminalRecords);
    WriteGenerators(riff, Pgen, font.presets, font.terminalRecords);

    chunk = riff.Open(Inst);
    bag = font.indexBase;
    for (const Instrument& i : font.instruments) {
        riff.Name(i.name, kNameSize);
        riff.U16(bag);
        bag += static_cast<unsigned>(i.zones.size());
    }
    riff.Name("EOI", kInstFirstZone);
    riff.U16(bag);
    riff.Close(chunk);
    WriteBags(riff, Ibag, font.instruments, font.indexBase);
    WriteModulators(riff, Imod, font.instruments, font.terminalRecords);
    WriteGenerators(riff, Igen, font.instruments, font.terminalRecords);

    chunk = riff.Open(Shdr);
    for (const SampleHeader& s : font.sampleHeaders) {
        riff.Name(s.name, kNameSize);
        riff.U32(s.start);
        riff.U32(s.end);
        riff.U32(s.loopStart);
        riff.U32(s.loopEnd);
        riff.U32(s.rate);
        riff.U8(s.pitch);
        riff.U8(static_cast<std::uint8_t>(s.correction));
        riff.U16(s.link);
        riff.U16(s.type);
    }
    riff.Name("EOS", kPresetChunks[Shdr].record);
    riff.Close(chunk);
    riff.Close(pdta);

    riff.Close(top);
    return riff.bytes;
}

FontSpec DrumKit(unsigned samples)
{
    const std::vector<KitSample> kit = KitSamples(samples);
    FontSpec font = KitLayout(kit);
    // Each sample is followed by the 46 zero frames the format asks for.
    std::uint32_t frame = 0;
    // Header positions count frames from the start of all sample data, not bytes. The kick takes 0
    // to 400, and after the 46 zero frames the snare takes 446 to 846 with its loop at 646 to 746.
    // A sample without a loop gets both loop points at its start.
    for (const KitSample& s : kit) {
        const auto start = frame;
        for (std::int16_t v : s.frames) {
            font.samples.push_back(static_cast<unsigned char>(v & 0xFF));
            font.samples.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) >> 8));
        }
        font.samples.insert(font.samples.end(), 2 * 46, 0);
        frame += static_cast<std::uint32_t>(s.frames.size()) + 46;
        const auto end = start + static_cast<std::uint32_t>(s.frames.size());
        font.sampleHeaders.push_back({s.name, start, end, s.looped ? start + 200 : start,
                                      s.looped ? start + 300 : start, 22050, s.key, 0, 0, kMono});
    }
    return font;
}

FontSpec DrumKitSf3(unsigned samples)
{
    const std::vector<KitSample> kit = KitSamples(samples);
    FontSpec font = KitLayout(kit);
    font.major = 3;
    font.minor = 1;
    for (const KitSample& s : kit) {
        const Bytes ogg = OggVorbis(s.frames, 22050);
        // Here start and end are byte offsets of the compressed stream, unlike in DrumKit, and the
        // streams follow each other with no gap.
        const auto start = static_cast<std::uint32_t>(font.samples.size());
        font.samples.insert(font.samples.end(), ogg.begin(), ogg.end());
        const auto end = static_cast<std::uint32_t>(font.samples.size());
        // Loop points count frames of the decoded sample.
        font.sampleHeaders.push_back({s.name, start, end, s.looped ? 200u : 0u, s.looped ? 300u : 0u, 22050, s.key, 0,
                                      0, static_cast<std::uint16_t>(kMono | kOggVorbis)});
    }
    // Added after the headers are made, so the last sample's end does not take in the padding
    // byte.
    if (font.samples.size() % 2)
        font.samples.push_back(0);
    return font;
}

// Cuts a chunk at its end or extends it with zeros, then corrects the sizes of everything around
// it. The font must be readable by SoundFontLayout and hold the chunk. An odd size gets no padding
// byte.
Bytes ResizeChunk(Bytes font, const char* id, std::size_t size)
{
    MemorySource bytes(font);
    std::string damage;
    const std::optional<SoundFontLayout> layout = SoundFontLayout::Read(bytes, &damage);
    const SoundFontChunk* chunk = layout->Find({id[0], id[1], id[2], id[3]});
    // The list that holds it, and the RIFF form that holds them all.
    std::size_t list = 0;
    for (std::size_t i = 0; i < kLists.size(); ++i)
        if (layout->List(i).at < chunk->at && chunk->End() <= layout->List(i).End())
            list = static_cast<std::size_t>(layout->List(i).at);
    // Position and size are copied before the bytes move, since the layout describes the font as
    // it was.
    const std::size_t at = static_cast<std::size_t>(chunk->at), old = chunk->size;
    const auto end = font.begin() + static_cast<long>(at + 8 + old);
    if (size > old)
        font.insert(end, size - old, 0);
    else
        font.erase(end - static_cast<long>(old - size), end);
    Put32(font, at + 4, static_cast<std::uint32_t>(size));
    // Signed, so that shrinking lowers the sizes: 114 to 76 bytes takes 38 off both the list and
    // the RIFF form. Their headers lie before the edit, so their offsets still hold.
    const auto grow = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(old);
    for (std::size_t holder : {std::size_t(0), list})
        Put32(font, holder + 4, static_cast<std::uint32_t>(Get32(font, holder + 4) + grow));
    return font;
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first so that it happens even after a short write; it can also fail itself,
    // when buffered bytes cannot be written out.
    return std::fclose(f) == 0 && ok;
}

} // namespace testfont
