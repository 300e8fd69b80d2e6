// Fuzz target: the sound font layout check alone, on arbitrary bytes held in memory. Besides not
// crashing, every reason it gives must be printable text, since it ends up in a message box.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "midi/synth/sound_font.h"

namespace {

class MemoryBytes final : public SoundFontBytes {
public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, unsigned char* buffer, std::size_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return false;
        std::memcpy(buffer, m_data + offset, size);
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryBytes bytes(data, size);
    const SoundFontCheck check = CheckSoundFontLayout(bytes);
    const std::string reason = check.Reason();
    if (check.Usable() != reason.empty())
        FuzzFailure("a usable font with a reason, or a refused one without: " + reason);
    for (unsigned char c : check.detail)
        if (c < 0x20 || c >= 0x7F)
            FuzzFailure("the reason holds a byte that is not printable text: " + reason);
    FuzzReport(check.Usable() ? "usable" : reason);
    return 0;
}
