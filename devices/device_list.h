// The Linux program's MIDI outputs as one device list: device 0 is the built-in synthesizer,
// devices 1..N are the system's MIDI output ports, in the order the system lists them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_driver.h"
#include "midi/ports/ports_driver.h"

struct LinuxMidiOptions {
    std::string soundFont;   // --soundfont PATH; empty: search the standard places
    std::string audioDriver; // --audio-driver NAME; empty: the first audio driver that starts
    bool verbose = false;    // --verbose: report the chosen audio driver and its latency on stderr
    // The built-in synthesizer is made after its open returns where it can be (SynthOptions).
    bool synthAfterOpen = false;
};

// A clear one-line English message for an option the drivers cannot use (unknown audio
// driver; a sound font that is missing, a directory, unreadable or no SoundFont at all), or
// nothing when the options are usable. Only the file's first bytes are read here: a font that is
// damaged further in is found when the synthesizer opens, and told in its boxes.
std::optional<std::string> CheckLinuxMidiOptions(const LinuxMidiOptions& options);

// Why the audio driver of that name cannot play now, in English; empty when it can. Opens an
// output of it and stops it again, so it costs a connection to the sound server or device.
std::string AudioDriverProblem(std::string_view name);

// Device 0's name, as DeviceNames() gives it.
std::string BuiltInSynthName();

class LinuxMidiDriver : public MidiDriver {
public:
    // Human-readable names of devices 0..GetNumDevs()-1, listed afresh: --list-midi-outputs and
    // the window's menu show them.
    virtual std::vector<std::string> DeviceNames() = 0;
    // The built-in synthesizer's sound font and audio driver from its next open on, empty for
    // the default (the options' meaning); an open synthesizer plays on with its own until closed.
    virtual void ChooseSynth(const std::string& soundFont, const std::string& audioDriver) = 0;
    // What the open synthesizer plays with: its font's path and its audio driver's name; both
    // empty while it is closed.
    virtual std::string SynthSoundFont() const = 0;
    virtual std::string SynthAudioDriver() const = 0;
    // Starts the slow part of opening the device (for the built-in synthesizer: checking its font
    // and connecting to the sound server; the system's port list as well) on a thread of its own,
    // so that it runs while the window is being built. The next GetNumDevs and Open take what it
    // found, waiting for it if need be; the open's result, and with it every box, comes from that
    // Open as before.
    virtual void OpenAhead(std::uint32_t deviceId) = 0;
    // The window is drawn: the built-in synthesizer is made now (SynthDriver::MakeSynthNow).
    virtual void MakeSynthNow() = 0;
    // Where the built-in synthesizer is made after its open: called, on the thread that made it,
    // once it plays, or with the detail text of its failure should it not play; a device that
    // does not play is let go of by the driver (SynthDriver::OnMadeAfterOpen).
    virtual void OnSynthMadeAfterOpen(std::function<void(bool plays, const std::string& detail)> handler) = 0;
    // The built-in synthesizer is open and plays: made, and taking every message itself.
    virtual bool SynthPlays() const = 0;
};

// Devices 1..N come from `ports`; null: the system's MIDI output ports.
std::unique_ptr<LinuxMidiDriver> CreateLinuxMidiDriver(const LinuxMidiOptions& options,
                                                       std::unique_ptr<MidiPorts> ports = nullptr);
