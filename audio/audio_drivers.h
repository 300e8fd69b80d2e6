// The table of audio drivers: the one place that lists them. The --audio-driver option's values,
// the automatic order, --verbose's names, the boxes' names and the window's menu all come from it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audio/audio_output.h"

// One row of the table of audio drivers.
struct AudioDriver {
    std::string_view name;                    // what --audio-driver takes and --verbose prints
    std::string_view displayName;             // what the boxes call it
    bool automatic;                           // tried when no driver is asked for; else only on request
    std::unique_ptr<AudioOutput> (*create)(); // a new, unopened output
};

// Every audio driver, in the order the automatic choice tries them.
std::span<const AudioDriver> AudioDrivers();
// The driver of that name; null for a name no driver has.
const AudioDriver* FindAudioDriver(std::string_view name);
// Every driver's name, in table order, as one list for messages: "jack, pulseaudio, ...".
std::string AudioDriverNameList();
