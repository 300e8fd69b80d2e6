// The built-in synthesizer as a one-device MIDI driver: FluidSynth with a General MIDI font,
// playing through the first audio driver that starts (JACK, PulseAudio, ALSA) or the one
// asked for. Failures come back as codes whose Japanese detail text says what was tried.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_driver.h"
#include "midi/synth/audio_output.h"

struct SynthOptions {
    std::string soundFont;   // empty: search the standard places
    // Replaces the standard places after soundFont (tests look for a font where none is).
    std::vector<std::string> soundFontPlaces;
    std::string audioDriver; // empty: the first automatic audio driver that starts
    std::string audioFile;   // where the "file" driver writes; empty: velmiro.wav
    bool verbose = false;    // audio driver, font and latency on stderr
    // Buffer overrides for measurements; 0 keeps the driver's own choice.
    unsigned periodFrames = 0;
    unsigned periods = 0;
    // Called on the audio thread with every rendered block, for measurements.
    std::function<void(const float* left, const float* right, unsigned frames, unsigned step)> renderProbe;
    // Every preset of the font, not only the bass drum: for measurements that play other notes.
    bool wholeSoundFont = false;
};

class SynthDriver : public MidiDriver {
public:
    static constexpr const char* kDeviceName = "Built-in synthesizer (FluidSynth)";

    explicit SynthDriver(SynthOptions options);
    ~SynthDriver() override;

    unsigned GetNumDevs() override { return 1; }
    MidiResult Open(MidiOutHandle* handle, std::uint32_t deviceId) override;
    MidiResult ShortMsg(MidiOutHandle handle, ShortMessage message) override;
    MidiResult Reset(MidiOutHandle handle) override;
    MidiResult Close(MidiOutHandle handle) override;
    std::string DescribeError(MidiResult code) override;

    // The sound font and audio driver the next Open uses, empty for the default as in
    // SynthOptions: a player's choice made while the program runs. An open device keeps what it
    // opened with until it is closed. Not while an Open runs.
    void ChooseForNextOpen(std::string soundFont, std::string audioDriver);

    // What the open device plays through, the driver's name included; empty values while closed.
    AudioOutputInfo OutputInfo() const;
    std::string SoundFontPath() const;
    unsigned Underruns() const;
    bool OutputResting() const;

private:
    struct Device;

    void Verbose(const std::string& line) const;

    SynthOptions m_options;
    std::unique_ptr<Device> m_device;
    std::map<MidiResult, std::string> m_details; // detail texts of the latest failures
};
