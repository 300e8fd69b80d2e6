#include "audio_drivers.h"

#include <array>

// Each driver's output lives in its own file; only this table makes them.
std::unique_ptr<AudioOutput> CreatePipeWireOutput();
std::unique_ptr<AudioOutput> CreateJackOutput();
std::unique_ptr<AudioOutput> CreatePulseOutput();
std::unique_ptr<AudioOutput> CreateAlsaOutput();
std::unique_ptr<AudioOutput> CreateFileOutput();
const char* PipeWireServerAbsent();
const char* JackServerAbsent();
const char* PulseServerAbsent();

namespace {

// In order of preference. PipeWire through its own protocol comes first wherever its server
// answers on its own socket: the sound server of current desktops, and the only way there to a
// quantum below 256 frames (its PulseAudio service holds clients to 256, its JACK layer follows the
// graph). Then a running JACK server: someone started it on purpose, for low latency (one is never
// started for us). Then the desktop's sound server through PulseAudio's protocol (PulseAudio
// itself, or PipeWire's pipewire-pulse), which shares the card with every other program. ALSA's
// "default" device last: on a desktop it is that same server through a plug-in, with a larger
// buffer; where no server runs, it is the card itself. Where a driver's server surely does not
// run (no socket), trying it costs nothing: no library is loaded for it. The file only records,
// for tests: never tried by itself.
constexpr std::array kDrivers{
    AudioDriver{"pipewire", "PipeWire", true, &CreatePipeWireOutput, &PipeWireServerAbsent},
    AudioDriver{"jack", "JACK", true, &CreateJackOutput, &JackServerAbsent},
    AudioDriver{"pulseaudio", "PulseAudio", true, &CreatePulseOutput, &PulseServerAbsent},
    AudioDriver{"alsa", "ALSA", true, &CreateAlsaOutput, nullptr},
    AudioDriver{"file", "ファイル", false, &CreateFileOutput, nullptr},
};

} // namespace

std::span<const AudioDriver> AudioDrivers()
{
    return kDrivers;
}

const AudioDriver* FindAudioDriver(std::string_view name)
{
    for (const AudioDriver& driver : kDrivers)
        if (driver.name == name)
            return &driver;
    return nullptr;
}

std::string AudioDriverNameList()
{
    std::string list;
    for (const AudioDriver& driver : kDrivers)
        list += (list.empty() ? "" : ", ") + std::string(driver.name);
    return list;
}
