#include "audio_drivers.h"

#include <array>

// Each driver's output lives in its own file; only this table makes them.
std::unique_ptr<AudioOutput> CreateJackOutput();
std::unique_ptr<AudioOutput> CreatePulseOutput();
std::unique_ptr<AudioOutput> CreateAlsaOutput();
std::unique_ptr<AudioOutput> CreateFileOutput();

namespace {

// In order of preference. A running JACK server comes first: someone started it on purpose, for
// low latency, and where none runs, trying costs nothing (one is never started for us). Then
// the desktop's sound server through PulseAudio's protocol (PulseAudio itself, or PipeWire's
// pipewire-pulse), which shares the card with every other program. ALSA's "default" device
// last: on a desktop it is that same server through a plug-in, with a larger buffer; where no
// server runs, it is the card itself. The file only records, for tests: never tried by itself.
constexpr std::array kDrivers{
    AudioDriver{"jack", "JACK", true, &CreateJackOutput},
    AudioDriver{"pulseaudio", "PulseAudio", true, &CreatePulseOutput},
    AudioDriver{"alsa", "ALSA", true, &CreateAlsaOutput},
    AudioDriver{"file", "ファイル", false, &CreateFileOutput},
};

} // namespace

std::span<const AudioDriver> AudioDrivers() { return kDrivers; }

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
