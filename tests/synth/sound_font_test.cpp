// What the sound font check says about hostile and damaged fonts: the small kits the fuzzers
// start from, and forms of them that FluidSynth's loader would fail on, leak on, or take minutes
// and gigabytes over. Each gets its reason before FluidSynth sees the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/midi_messages.h"
#include "fuzz/test_fonts.h"
#include "soundfont/byte_source.h"
#include "soundfont/narrowed_font.h"
#include "synth/synth_engine.h"
#include "soundfont/font_check.h"
#include "synth/synth_driver.h"

namespace {

using namespace testfont;

// A path in the temporary folder that no other run of these tests shares.
std::string TestPath(const std::string& name)
{
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
}

std::string WriteFixture(const std::string& name, const Bytes& bytes)
{
    const std::string path = TestPath(name);
    EXPECT_TRUE(WriteFile(path, bytes)) << path;
    return path;
}

// The two-sample kit with one field of a preset-data record changed.
Bytes WithRecord(sf2::PresetChunk chunk, std::size_t record, std::size_t field, std::uint16_t value)
{
    Bytes font = Write(DrumKit(2));
    const sf2::PresetChunkFormat& format = sf2::kPresetChunks[chunk];
    const std::size_t at =
        FindChunk(font, std::string(format.id.data(), 4).c_str()) + 8 + record * format.record + field;
    font[at] = static_cast<unsigned char>(value & 0xFF);
    font[at + 1] = static_cast<unsigned char>(value >> 8);
    return font;
}

FontSpec Version(std::uint16_t major)
{
    FontSpec font = DrumKit(1);
    font.major = major;
    return font;
}

struct CheckCase {
    const char* name;
    Bytes (*font)();    // made when the case runs: some are large
    std::string reason; // empty: usable
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoundFontCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SoundFontCheckTest, GivesItsReason)
{
    const CheckCase& c = GetParam();
    const std::string path = WriteFixture(std::string("velmiro_check_") + c.name + ".sf2", c.font());
    EXPECT_EQ(CheckSoundFont(path, nullptr).Reason(), c.reason);
    std::remove(path.c_str());
}

Bytes Kit()
{
    return Write(DrumKit(2));
}

Bytes WithUnknownInfoChunk()
{
    Bytes font = Kit();
    const std::size_t inam = FindChunk(font, "INAM");
    std::copy_n("INFX", 4, font.begin() + static_cast<long>(inam));
    return font;
}

Bytes WithSize(Bytes font, const char* id, std::uint32_t size)
{
    Put32(font, FindChunk(font, id) + 4, size);
    return font;
}

// One preset zone after another over an instrument of many zones: FluidSynth copies the
// instrument's zones into each preset zone.
Bytes ZoneCopies(unsigned presetZones, unsigned instrumentZones)
{
    FontSpec font = DrumKit(1);
    font.instruments[0].zones.assign(instrumentZones, font.instruments[0].zones[0]);
    font.presets[0].zones.assign(presetZones, font.presets[0].zones[0]);
    return Write(font);
}

Bytes WithModulators(unsigned count)
{
    FontSpec font = DrumKit(1);
    for (unsigned i = 0; i < count; ++i)
        font.instruments[0].zones[0].modulators.push_back(
            {static_cast<std::uint16_t>(0x80 | (i % 120)), sf2::kPan, 10, static_cast<std::uint16_t>(i / 120), 0});
    return Write(font);
}

const std::string kDamaged = "the file is damaged (";
const std::string kTooBig = "it is too big to load (";

INSTANTIATE_TEST_SUITE_P(Kits, SoundFontCheckTest,
                         ::testing::Values(CheckCase{"OneSample", [] { return Write(DrumKit(1)); }, ""},
                                           CheckCase{"TwoSamples", Kit, ""},
                                           CheckCase{"Sf3", [] { return Write(DrumKitSf3(2)); }, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes a hostile font may claim: each refused at once, from its headers.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SoundFontCheckTest,
    ::testing::Values(CheckCase{"AFewBytes", [] { return Bytes{'R', 'I', 'F', 'F', 4, 0}; }, "not a SoundFont file"},
                      CheckCase{"RiffClaims4GiB", [] { return WithSize(Kit(), "RIFF", 0xFFFFFFFFu); },
                                kDamaged + "cut short: " + std::to_string(Kit().size()) + " of 4294967303 bytes)"},
                      CheckCase{"SamplesClaim4GiB", [] { return WithSize(Kit(), "smpl", 0xFFFFFFF0u); },
                                kDamaged + "the 'smpl' chunk runs past the end of the sample data)"},
                      CheckCase{"AMillionPresets", [] { return ResizeChunk(Kit(), "phdr", 1000001 * 38); },
                                kTooBig + "1000000 presets, more than the 4096 velmiro loads)"},
                      CheckCase{"ZoneCopies", [] { return ZoneCopies(300, 1000); },
                                kTooBig +
                                    "its presets copy 301000 instrument zones, more than the 262144 velmiro loads)"},
                      CheckCase{"InstrumentZones", [] { return ZoneCopies(1, 1100); },
                                kTooBig + "instrument 'Kit' has 1100 zones, more than the 1024 velmiro loads)"},
                      CheckCase{"Modulators", [] { return WithModulators(300); },
                                kTooBig + "a zone with 300 modulators, more than the 256 velmiro loads)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fonts FluidSynth's loader fails on (and, failing, hands to its DLS reader, which prints to
// stderr). A zone referring to a sample that is not there also leaks its instrument.
INSTANTIATE_TEST_SUITE_P(
    Damaged, SoundFontCheckTest,
    ::testing::Values(CheckCase{"UnknownInfoChunk", [] { return WithUnknownInfoChunk(); },
                                kDamaged + "an unknown chunk 'INFX' in the 'INFO' list)"},
                      CheckCase{"Version1", [] { return Write(Version(1)); },
                                kDamaged + "version 1.1 of the format, which velmiro does not read)"},
                      CheckCase{"PresetZonesBackwards", [] { return WithRecord(sf2::Phdr, 2, sf2::kPhdrFirstZone, 0); },
                                kDamaged + "the zone indices of the 'phdr' chunk go backwards)"},
                      CheckCase{"MoreBagsThanZones", [] { return WithRecord(sf2::Phdr, 2, sf2::kPhdrFirstZone, 1); },
                                kDamaged + "the 'pbag' chunk holds 3 records where the 'phdr' chunk gives 2)"},
                      CheckCase{"GeneratorsMissing", [] { return WithRecord(sf2::Ibag, 2, sf2::kBagFirstGen, 9); },
                                kDamaged + "the 'igen' chunk holds 7 generators where the zones give 9)"},
                      CheckCase{"MissingInstrument", [] { return WithRecord(sf2::Pgen, 0, sf2::kGenAmount, 5); },
                                kDamaged + "preset 'Standard' refers to instrument 5, but there are only 1)"},
                      CheckCase{"MissingSample", [] { return WithRecord(sf2::Igen, 2, sf2::kGenAmount, 13312); },
                                kDamaged + "instrument 'Kit' refers to sample 13312, but there are only 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundFontCheck, PassesTheInstalledFonts)
{
    for (const char* path : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
        if (std::FILE* f = std::fopen(path, "rb"))
            std::fclose(f);
        else
            continue; // FluidR3_GM comes only with the benchmark packages
        EXPECT_EQ(CheckSoundFont(path, nullptr).Reason(), "") << path;
    }
}

// The player sees the size in the box, and a kit whose bass drum cannot be decoded fails the
// trial note rather than opening silent.
TEST(SoundFontCheck, TheDriverSaysWhyAFontCannotBeUsed)
{
    FontSpec silent = DrumKitSf3(1);
    // The Vorbis setup header, well inside the compressed kick, overwritten.
    std::fill(silent.samples.begin() + 200, silent.samples.begin() + 400, 0x55);
    const struct {
        const char* name;
        Bytes font;
        MidiResult code;
        std::string detail;
    } cases[] = {
        {"presets", ResizeChunk(Kit(), "phdr", 5000 * 38), kMidiNoSoundFont,
         "\n大きすぎて読み込めません (4999 presets, more than the 4096 velmiro loads)。"},
        {"silent", Write(silent), kMidiSynthFailed, "\nthe drum kit's bass drum (key 36) does not play"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SynthOptions options;
        options.audioDriver = "file";
        options.audioFile = TestPath("velmiro_check_driver.wav");
        options.soundFont = WriteFixture(std::string("velmiro_check_driver_") + c.name + ".sf2", c.font);
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        EXPECT_EQ(driver.Open(&h, 0), c.code);
        const std::string detail = driver.DescribeError(c.code);
        EXPECT_EQ(detail.substr(detail.find('\n')), c.detail);
        std::remove(options.soundFont.c_str());
        std::remove(options.audioFile.c_str());
    }
}

// Where the format leaves a choice, the reader takes what FluidSynth's own loader takes, so that a
// font the check passes is narrowed to its bass drum and played, never refused later or read
// whole: indices counted from the first header's and bag's, and generator and modulator chunks
// without their terminal record, or empty.
TEST(SoundFontReader, TakesWhatFluidSynthTakes)
{
    const auto kit = [](auto change) {
        FontSpec font = DrumKit(2);
        change(font);
        return font;
    };
    const struct {
        const char* name;
        FontSpec font;
    } cases[] = {
        {"IndicesFromFive", kit([](FontSpec& f) { f.indexBase = 5; })},
        {"NoTerminalRecords", kit([](FontSpec& f) { f.terminalRecords = false; })},
        {"IndicesFromFiveNoTerminals", kit([](FontSpec& f) {
             f.indexBase = 5;
             f.terminalRecords = false;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Write(c.font);
        MemorySource source(bytes);
        std::shared_ptr<const SoundFontFile> file;
        ASSERT_EQ(CheckSoundFontBytes(source, &file).Reason(), "");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->presets->Owners(PresetData::Level::Preset), 2u);
        // The kit has no modulators: without the terminal record their chunks are empty.
        if (!c.font.terminalRecords) {
            EXPECT_EQ(file->layout.PresetChunk(sf2::Pmod).size, 0u);
        }

        // The view holds together as a font of its own, with the kit alone.
        std::string why;
        const auto view = NarrowedFont::Build(*file, {128, 0, 36}, &why);
        ASSERT_TRUE(view) << why;
        Bytes narrowed(view->Size());
        ASSERT_TRUE(view->Read(source, 0, narrowed.data(), narrowed.size()));
        MemorySource narrowedSource(narrowed);
        std::shared_ptr<const SoundFontFile> narrowedFile;
        ASSERT_EQ(CheckSoundFontBytes(narrowedSource, &narrowedFile).Reason(), "");
        EXPECT_EQ(narrowedFile->presets->Owners(PresetData::Level::Preset), 1u);
        EXPECT_EQ(view->Summary().samples, 1u);

        // FluidSynth loads it narrowed, and the bass drum sounds.
        const std::string path = WriteFixture(std::string("velmiro_reader_") + c.name + ".sf2", bytes);
        std::string error;
        auto engine = SynthEngine::Create(path, 48000, &error);
        ASSERT_TRUE(engine) << error;
        EXPECT_EQ(engine->PresetCount(), 1) << engine->FontNote();
        engine->Send(DrumNoteOn(127));
        float left[512], right[512];
        engine->Render(left, right, 512, 1);
        EXPECT_TRUE(std::any_of(std::begin(left), std::end(left), [](float v) { return v != 0; }));
        std::remove(path.c_str());
    }
}

} // namespace
