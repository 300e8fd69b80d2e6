// FluidSynth with a General MIDI font, set up for the drum pad and nothing else: only the drum
// kit on channel 10 is selected, and of the font only the bass drum is read (the zones of the
// kit that key 36 plays, at every velocity, and their samples); no reverb or chorus. Renders on
// demand; it knows nothing about audio devices, so the tests and the audio thread drive it the
// same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <fluidsynth.h>

#include "core/midi_messages.h"
#include "midi/midi_driver.h"

class NarrowedFont;
class NarrowedFontRegistration;
struct SoundFontFile;

class SynthEngine {
public:
    enum class FontScope {
        // What the drum pad plays: the bass drum (a font that cannot be narrowed is read whole),
        // with voices enough for it.
        BassDrum,
        // A General MIDI synthesizer: every preset and FluidSynth's full 256 voices, for
        // measurements that play other notes, and to compare the drum pad's sound against.
        Whole,
    };
    static constexpr int kBassDrumPolyphony = 64;

    // The font's view narrowed to what the drum pad plays; no view, and the English reason, when
    // the font must be read whole.
    struct BassDrumView {
        std::shared_ptr<const NarrowedFont> view;
        std::string whyWhole;
    };
    static BassDrumView NarrowToBassDrum(const SoundFontFile& font);
    // The same for the font at that path, read for it.
    static BassDrumView NarrowToBassDrum(const std::string& soundFont);

    // Loads the font at the given sample rate; null (with an English reason) when it cannot.
    // `bassDrum`, when given, is the font's narrowing made ahead, which the bass drum's scope
    // then takes rather than reading the font's preset data again.
    static std::unique_ptr<SynthEngine> Create(const std::string& soundFont, double sampleRate, std::string* error,
                                               FontScope scope = FontScope::BassDrum,
                                               const BassDrumView* bassDrum = nullptr);
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // A packed short message, status and data bytes passed unchanged. Safe on any thread.
    MidiResult Send(ShortMessage message);
    // Cuts every sounding voice at once and resets the controllers on all channels.
    MidiResult Reset();
    // Cuts every sounding voice at once; the controllers keep their values.
    void SoundsOff();

    // Renders frames into the left and right outputs, `step` floats apart (2: interleaved).
    void Render(float* left, float* right, unsigned frames, unsigned step);
    int ActiveVoices() const;
    double SampleRate() const { return m_sampleRate; }
    // What was read of the font, in English: "bass drum only: ..." or why it was read whole.
    const std::string& FontNote() const { return m_fontNote; }
    // The presets the synthesizer holds.
    int PresetCount() const;

private:
    SynthEngine() = default;

    fluid_settings_t* m_settings = nullptr;
    fluid_synth_t* m_synth = nullptr;
    double m_sampleRate = 0;
    std::string m_fontNote;
    // Lives as long as the synthesizer, which may read the font again for its samples.
    std::unique_ptr<NarrowedFontRegistration> m_narrowed;
};

// Routes FluidSynth's own log lines to stderr when `verbose` is set, else drops them: the
// program reports its failures through its own codes and boxes. The routing is installed once,
// now (loading FluidSynth), or with `routeNow` false when the first synthesizer is made.
void SetSynthLogVerbose(bool verbose, bool routeNow = true);
