// The outputs of the audio drivers' table, each made by its own file.
#include "audio_output.h"

// Turns a driver's name into a newly made output by searching a local table of factory functions.
std::unique_ptr<AudioOutput> CreateJackOutput();
std::unique_ptr<AudioOutput> CreatePulseOutput();
std::unique_ptr<AudioOutput> CreateAlsaOutput();
std::unique_ptr<AudioOutput> CreateFileOutput();

std::unique_ptr<AudioOutput> AudioDriver::create() const
{
    struct Maker {
        std::string_view name;
        std::unique_ptr<AudioOutput> (*make)();
    };
    static constexpr Maker kMakers[] = {
        {"jack", &CreateJackOutput},
        {"pulseaudio", &CreatePulseOutput},
        {"alsa", &CreateAlsaOutput},
        {"file", &CreateFileOutput},
    };
    // The match is exact, case included: "alsa" passes over two entries and calls
    // CreateAlsaOutput.
    for (const Maker& maker : kMakers)
        if (maker.name == name)
            return maker.make();
    // A name without an entry in kMakers gives null, not an exception.
    return nullptr;
}
