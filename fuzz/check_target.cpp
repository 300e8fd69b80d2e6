// Fuzz target: the sound font check alone, on arbitrary bytes held in memory, through the one
// reader. Besides not crashing, every reason it gives must be printable text, since it ends up
// in a message box.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_target.h"
#include "soundfont/byte_source.h"
#include "soundfont/font_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemorySource bytes(std::span<const unsigned char>(data, size));
    const SoundFontCheck check = CheckSoundFontBytes(bytes);
    const std::string reason = check.Reason();
    if (check.Usable() != reason.empty())
        FuzzFailure("a usable font with a reason, or a refused one without: " + reason);
    for (unsigned char c : check.detail)
        if (c < 0x20 || c >= 0x7F)
            FuzzFailure("the reason holds a byte that is not printable text: " + reason);
    FuzzReport(check.Usable() ? "usable" : reason);
    return 0;
}
