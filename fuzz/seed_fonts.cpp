// Writes the fuzzers' seed corpus into a folder: small drum kits that load and play (SoundFont 2
// with one or two samples, 24-bit, and SoundFont 3), and the kinds of damage the tests show
// the player (a text file, a font cut short, overwritten, with bytes after its end, and with its
// sample headers pointing past the sample data).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/test_fonts.h"

using namespace testfont;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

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
    for (std::size_t record = 0; record + 1 < Get32(kit, shdr + 4) / 46; ++record) {
        Put32(pastData, shdr + 8 + record * 46 + 20, 0x7FFFFFF0u);
        Put32(pastData, shdr + 8 + record * 46 + 24, 0x7FFFFFFFu);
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
