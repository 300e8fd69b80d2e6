// The built-in synthesizer as a one-device MIDI driver: FluidSynth with a General MIDI font,
// playing through the first audio driver that starts (JACK, PulseAudio, ALSA) or the one
// asked for. Failures come back as codes whose Japanese detail text says what was tried.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_drivers.h"
#include "midi/midi_driver.h"
#include "soundfont/font_check.h"
#include "synth/synth_engine.h"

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
    // Open returns once the output is connected and our own reading of the font has found a
    // bass drum that sounds at full velocity; the synthesizer is then made on a thread of its own, and
    // what is sent meanwhile waits for it, to sound with the spacing it was sent with. A font that only FluidSynth can judge (one read whole,
    // or with compressed samples) is made within Open as always, so that its box comes from Open.
    bool synthAfterOpen = false;
};

// Whether FluidSynth reads a file of another RIFF form than the SoundFont's (DLS, where it is
// built with libinstpatch); loads FluidSynth to ask it.
bool FluidSynthReadsForm(const std::string& path);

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

    // With synthAfterOpen: the synthesizer is made from now on, here and in every later Open.
    // The program says so once its window is drawn, so that the making does not slow the
    // drawing; should it never say so, a synthesizer is made 250 ms after its Open all the same.
    void MakeSynthNow();
    // Called on the thread that made it once a synthesizer made after Open plays (true), or
    // cannot (false, with the detail text that Open would have given). A device that cannot play
    // takes nothing more and is let go of: the next Open releases it. An outcome that came before
    // the handler is handed to it at once. Null stops the calls.
    void OnMadeAfterOpen(std::function<void(bool plays, const std::string& detail)> handler);
    // The handle is the open device's.
    bool Owns(MidiOutHandle handle) const;
    // A device is open and its synthesizer plays (made, and every message that waited for it
    // handed to it).
    bool Plays() const;

private:
    struct Device;
    struct MadeEngine;

    static MadeEngine MakeEngine(const std::string& soundFont, unsigned rate, SynthEngine::FontScope scope,
                                 const SynthEngine::BassDrumView& bassDrum);

    // Gives the device its synthesizer and starts its output; on failure the output is stopped.
    MidiResult Finish(Device& device, MadeEngine made, std::string* detail) const;
    void MadeAfterOpen(bool plays, const std::string& detail);
    // Closes the device: the maker thread, then the output, then the synthesizer.
    void Release();

    void Verbose(const std::string& line) const;

    SynthOptions m_options;
    std::unique_ptr<Device> m_device;
    std::map<MidiResult, std::string> m_details; // detail texts of the latest failures
    std::atomic<bool> m_windowUp{false};
    std::mutex m_afterOpenMutex;
    std::function<void(bool, const std::string&)> m_afterOpenHandler; // under m_afterOpenMutex
    std::optional<std::pair<bool, std::string>> m_afterOpenOutcome;   // not yet handed over; likewise
};
