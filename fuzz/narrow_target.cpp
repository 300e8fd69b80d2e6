// Fuzz target: the narrowing to the bass drum, on arbitrary bytes held in memory. Whatever the
// check lets through and the narrowing keeps must be a font of its own that the same reader
// passes, with the one preset and no more instruments or samples than the font had; the view
// reads the same bytes as the file up to the preset data.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "soundfont/byte_source.h"
#include "soundfont/font_check.h"
#include "soundfont/narrowed_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemorySource bytes(std::span<const unsigned char>(data, size));
    std::shared_ptr<const SoundFontFile> file;
    if (!CheckSoundFontBytes(bytes, &file).Usable()) {
        FuzzReport("refused by the check");
        return 0;
    }
    std::string why;
    const auto view = NarrowedFont::Build(*file, {128, 0, 36}, &why);
    if (!view) {
        FuzzReport("read whole: " + why);
        return 0;
    }
    std::vector<unsigned char> narrowed(view->Size());
    if (!view->Read(bytes, 0, narrowed.data(), narrowed.size()))
        FuzzFailure("the view cannot be read whole");
    const std::uint64_t passThrough = file->layout.List(2).at;
    for (std::uint64_t i = 0; i < passThrough; ++i)
        if (narrowed[i] != data[i] && (i < 4 || i >= 8))
            FuzzFailure("the view differs from the file before its preset data, at byte " + std::to_string(i));

    MemorySource narrowedBytes(narrowed);
    std::shared_ptr<const SoundFontFile> narrowedFile;
    const SoundFontCheck check = CheckSoundFontBytes(narrowedBytes, &narrowedFile);
    if (!check.Usable())
        FuzzFailure("the view does not hold together: " + check.Reason());
    using Level = PresetData::Level;
    const PresetData& before = *file->presets;
    const PresetData& after = *narrowedFile->presets;
    if (after.Owners(Level::Preset) != 1 || after.Bank(0) != 128 || after.Program(0) != 0)
        FuzzFailure("the view holds other presets than the drum kit");
    if (after.Owners(Level::Instrument) > before.Owners(Level::Instrument) || after.Samples() > before.Samples())
        FuzzFailure("the view holds more than the font");
    if (view->Summary().samples != after.Samples())
        FuzzFailure("the summary counts other samples than the view holds");
    FuzzReport("narrowed to " + std::to_string(after.Samples()) + " of " + std::to_string(before.Samples()) +
               " samples");
    return 0;
}
