// Writes the fuzzers' seed corpus into a folder: small drum kits that load and play (SoundFont 2
// with one or two samples, 24-bit, and SoundFont 3), and the kinds of damage the tests show
// the player (a text file, a font cut short, overwritten, with bytes after its end, and with its
// sample headers pointing past the sample data).
// With --at-limits it writes instead the largest fonts the check lets through, each at the sound
// font limits, with and without a drum kit (without one, the synthesizer reads the font whole):
// what they cost to open is the most any font costs (time them with the replay programs).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/test_fonts.h"
#include "soundfont/font_check.h"

using namespace testfont;

namespace {

// Every count at its limit: presets, instruments, samples, zones of both, modulators in as many
// zones as their 16-bit indices allow; every zone plays key 36 from sample 0, the last that
// FluidSynth's list of samples reaches.
FontSpec AtLimits(bool kit)
{
    constexpr SoundFontLimits limits;
    FontSpec font = DrumKit(1);
    // One generator a zone: the indices into the generators are 16-bit.
    const Zone sampleZone{{{sf2::kSampleId, 0}}, {}};
    const unsigned zonesPerInstrument = limits.instrumentZones / limits.instruments;
    font.instruments.assign(limits.instruments, {"Inst", std::vector<Zone>(zonesPerInstrument, sampleZone)});
    for (unsigned z = 0; z < 65535 / limits.modulatorsPerZone; ++z)
        for (unsigned m = 0; m < limits.modulatorsPerZone; ++m)
            font.instruments[z].zones[0].modulators.push_back({static_cast<std::uint16_t>(0x80 | (m % 120)), sf2::kPan, 10,
                                                               static_cast<std::uint16_t>(0x80 | (m / 120)), 0});
    font.sampleHeaders.assign(limits.samples, font.sampleHeaders[0]);
    const unsigned zonesPerPreset = limits.presetZones / limits.presets;
    font.presets.clear();
    for (unsigned p = 0; p < limits.presets; ++p) {
        Preset preset{"Preset", static_cast<std::uint16_t>(p % 128), static_cast<std::uint16_t>(p / 128 + 1), {}};
        for (unsigned z = 0; z < zonesPerPreset; ++z)
            preset.zones.push_back(
                {{{sf2::kInstrument, static_cast<std::uint16_t>((p * zonesPerPreset + z) % limits.instruments)}}, {}});
        font.presets.push_back(preset);
    }
    if (kit)
        font.presets[0].bank = 128;
    return font;
}

// One preset zone after another over an instrument of the most zones, to the most zone copies.
FontSpec ZoneCopiesAtLimit(bool kit)
{
    constexpr SoundFontLimits limits;
    FontSpec font = DrumKit(1);
    font.instruments[0].zones.assign(limits.zonesPerInstrument, font.instruments[0].zones[0]);
    font.presets.resize(1);
    font.presets[0].bank = kit ? 128 : 0;
    font.presets[0].zones.assign(limits.zoneCopies / limits.zonesPerInstrument, font.presets[0].zones[0]);
    return font;
}

} // namespace

int main(int argc, char** argv)
{
    const bool atLimits = argc == 3 && std::string(argv[1]) == "--at-limits";
    if (argc != 2 && !atLimits) {
        std::fprintf(stderr, "usage: %s [--at-limits] FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[argc - 1];
    std::filesystem::create_directories(dir);
    if (atLimits) {
        for (bool kit : {true, false})
            for (const auto& [name, font] :
                 {std::pair{"at-limits", AtLimits(kit)}, std::pair{"zone-copies-at-limit", ZoneCopiesAtLimit(kit)}}) {
                const std::string file = std::string(name) + (kit ? "-kit" : "-no-kit") + ".sf2";
                if (!WriteFile((dir / file).string(), Write(font)))
                    return 1;
            }
        return 0;
    }

    const Bytes kit = Write(DrumKit(2));
    FontSpec wide = DrumKit(2);
    wide.minor = 4;
    wide.samples24.assign(wide.samples.size() / 2, 0x80);
    Bytes corrupt = kit;
    std::fill(corrupt.begin() + 12, corrupt.begin() + 12 + 64, 0xA5);
    Bytes longer = kit;
    longer.resize(kit.size() + 100);
    Bytes pastData = kit;
    const std::size_t shdr = FindChunk(kit, "shdr");
    const unsigned headerSize = sf2::kPresetChunks[sf2::Shdr].record;
    for (std::size_t record = 0; record + 1 < Get32(kit, shdr + 4) / headerSize; ++record) {
        Put32(pastData, shdr + 8 + record * headerSize + sf2::kShdrStart, 0x7FFFFFF0u);
        Put32(pastData, shdr + 8 + record * headerSize + sf2::kShdrEnd, 0x7FFFFFFFu);
    }

    const std::vector<std::pair<const char*, Bytes>> seeds = {
        {"kit-1.sf2", Write(DrumKit(1))},
        {"kit-2.sf2", kit},
        {"kit-2-24bit.sf2", Write(wide)},
        {"kit-1.sf3", Write(DrumKitSf3(1))},
        {"kit-2.sf3", Write(DrumKitSf3(2))},
        {"text.sf2", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"truncated.sf2", Bytes(kit.begin(), kit.begin() + static_cast<long>(kit.size() / 2))},
        {"corrupt.sf2", corrupt},
        {"longer.sf2", longer},
        {"samples-past-data.sf2", pastData},
    };
    for (const auto& [name, bytes] : seeds)
        if (!WriteFile((dir / name).string(), bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    return 0;
}
