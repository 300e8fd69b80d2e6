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
    // Why the driver's server surely does not run now, in English, seen from the sockets servers
    // listen on and without loading any library; null where it may run, or the driver needs no
    // server. The automatic choice and the menu's look for outputs pass over such a driver.
    const char* (*absent)();

    // The reason the automatic choice passes over it for, or null to try it.
    const char* Absent() const { return absent ? absent() : nullptr; }
};

// Every audio driver, in the order the automatic choice tries them.
std::span<const AudioDriver> AudioDrivers();
// The driver of that name; null for a name no driver has.
const AudioDriver* FindAudioDriver(std::string_view name);
// Every driver's name, in table order, as one list for messages: "jack, pulseaudio, ...".
std::string AudioDriverNameList();
