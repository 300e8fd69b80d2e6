#include "synth_engine.h"

#include <atomic>
#include <cstdio>

#include "libs/fluid_library.h"
#include "soundfont/font_check.h"
#include "soundfont/narrowed_font.h"
#include "synth/narrowing_loader.h"

namespace {

constexpr int kChannels = 16;
constexpr int kDrumChannel = 9; // MIDI channel 10
constexpr int kDrumBank = 128;

std::atomic<bool> g_logVerbose{false};

void LogToStderr(int level, const char* message, void*)
{
    // Preset selections and debugging chatter are FluidSynth's business, not the user's.
    if (!g_logVerbose.load(std::memory_order_relaxed) || level > FLUID_WARN)
        return;
    const char* kind = level <= FLUID_ERR ? "error" : "warning";
    std::fprintf(stderr, "velmiro: fluidsynth %s: %s\n", kind, message);
}

void InstallLogHandler()
{
    if (!LoadFluidSynth())
        return;
    static const bool installed = [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            Fluid().fluid_set_log_function(level, LogToStderr, nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace

void SetSynthLogVerbose(bool verbose, bool routeNow)
{
    g_logVerbose = verbose;
    if (routeNow)
        InstallLogHandler();
}

SynthEngine::BassDrumView SynthEngine::NarrowToBassDrum(const SoundFontFile& font)
{
    BassDrumView narrowed;
    narrowed.view = NarrowedFont::Build(font, {kDrumBank, 0, kBassDrumKey}, &narrowed.whyWhole);
    return narrowed;
}

SynthEngine::BassDrumView SynthEngine::NarrowToBassDrum(const std::string& soundFont)
{
    FileSource bytes(soundFont);
    std::shared_ptr<const SoundFontFile> file;
    const SoundFontCheck check = bytes.Opened() ? CheckSoundFontBytes(bytes, &file) : SoundFontCheck{};
    if (file)
        return NarrowToBassDrum(*file);
    // Another form, or a font FluidSynth may still make something of: it judges it whole.
    return {nullptr, bytes.Opened() ? check.Reason() : "cannot read it"};
}

std::unique_ptr<SynthEngine> SynthEngine::Create(const std::string& soundFont, double sampleRate, std::string* error,
                                                 FontScope scope, const BassDrumView* bassDrum)
{
    std::string why;
    if (!LoadFluidSynth(&why)) {
        *error = "cannot load FluidSynth: " + why;
        return nullptr;
    }
    InstallLogHandler();
    std::unique_ptr<SynthEngine> engine(new SynthEngine);
    engine->m_sampleRate = sampleRate;
    engine->m_settings = Fluid().new_fluid_settings();
    if (!engine->m_settings) {
        *error = "cannot create FluidSynth settings";
        return nullptr;
    }
    fluid_settings_t* s = engine->m_settings;
    Fluid().fluid_settings_setnum(s, "synth.sample-rate", sampleRate);
    // Only the selected presets' samples are read: a 148 MB font costs a few MB.
    Fluid().fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    // A dry drum: effects would cost time on every block and smear the pan across both sides.
    Fluid().fluid_settings_setint(s, "synth.reverb.active", 0);
    Fluid().fluid_settings_setint(s, "synth.chorus.active", 0);
    // Send runs on the UI thread while another thread renders.
    Fluid().fluid_settings_setint(s, "synth.threadsafe-api", 1);
    // Each voice costs about 10 KB resident, its share of the event queue included. The bass
    // drum sounds one or two voices for a few tenths of a second a strike, so even both players
    // striking as fast as the pad lets them keep fewer than a quarter of 64 sounding.
    if (scope == FontScope::BassDrum)
        Fluid().fluid_settings_setint(s, "synth.polyphony", kBassDrumPolyphony);

    engine->m_synth = Fluid().new_fluid_synth(s);
    if (!engine->m_synth) {
        *error = "cannot create the FluidSynth synthesizer";
        return nullptr;
    }
    // Hard pan for stereo samples too. FluidSynth scales the pan controller to +-50 %, so a
    // stereo drum sample panned hard left keeps its right half in the middle (FluidR3's kit:
    // only 8 dB apart). At +-100 %, as the SoundFont 2 default modulator's amount of 1000 reads,
    // pan 0 and 127 put both halves on one side; centre (64) is unchanged.
    if (fluid_mod_t* pan = Fluid().new_fluid_mod()) {
        Fluid().fluid_mod_set_source1(pan, 10,
                                      FLUID_MOD_CC | FLUID_MOD_LINEAR | FLUID_MOD_BIPOLAR | FLUID_MOD_POSITIVE);
        Fluid().fluid_mod_set_source2(pan, FLUID_MOD_NONE, FLUID_MOD_GC);
        Fluid().fluid_mod_set_dest(pan, GEN_PAN);
        Fluid().fluid_mod_set_amount(pan, 1000.0);
        Fluid().fluid_synth_add_default_mod(engine->m_synth, pan, FLUID_SYNTH_OVERWRITE);
        Fluid().delete_fluid_mod(pan);
    }
    if (scope == FontScope::BassDrum) {
        BassDrumView narrowed = bassDrum ? *bassDrum : NarrowToBassDrum(soundFont);
        std::shared_ptr<const NarrowedFont> view = std::move(narrowed.view);
        std::string& why = narrowed.whyWhole;
        fluid_sfloader_t* loader = view ? NewNarrowingLoader(engine->m_settings) : nullptr;
        if (view && !loader)
            why = "FluidSynth made no loader";
        if (loader) {
            const NarrowingSummary& s = view->Summary();
            char note[256];
            std::snprintf(note, sizeof note,
                          "bass drum only: %u of %u presets, %u of %u instruments, %u of %u samples (%.0f of %.0f KiB)",
                          s.presets, s.presetsInFont, s.instruments, s.instrumentsInFont, s.samples, s.samplesInFont,
                          s.sampleBytes / 1024.0, s.sampleBytesInFont / 1024.0);
            engine->m_fontNote = note;
            engine->m_narrowed = std::make_unique<NarrowedFontRegistration>(soundFont, std::move(view));
            Fluid().fluid_synth_add_sfloader(engine->m_synth, loader);
        } else {
            engine->m_fontNote = "read whole: " + why;
        }
    } else {
        engine->m_fontNote = "read whole";
    }
    int font = Fluid().fluid_synth_sfload(engine->m_synth, soundFont.c_str(), 0);
    if (font == FLUID_FAILED) {
        *error = "cannot load sound font " + soundFont;
        return nullptr;
    }
    for (int ch = 0; ch < kChannels; ++ch)
        Fluid().fluid_synth_unset_program(engine->m_synth, ch);
    if (Fluid().fluid_synth_program_select(engine->m_synth, kDrumChannel, font, kDrumBank, 0) != FLUID_OK) {
        *error = "sound font " + soundFont + " has no drum kit (bank 128, program 0)";
        return nullptr;
    }
    return engine;
}

SynthEngine::~SynthEngine()
{
    if (m_synth)
        Fluid().delete_fluid_synth(m_synth);
    if (m_settings)
        Fluid().delete_fluid_settings(m_settings);
}

MidiResult SynthEngine::Send(ShortMessage message)
{
    const int status = MessageStatus(message);
    const int data1 = MessageData1(message);
    const int data2 = MessageData2(message);
    if (status < 0x80)
        return kMidiInvalidParam; // no running status: every message carries its own
    const int ch = status & 0x0F;
    int r = FLUID_OK;
    switch (status & 0xF0) {
    case 0x80:
        r = Fluid().fluid_synth_noteoff(m_synth, ch, data1);
        // A note-off for a note that no longer sounds is not a failure of the device.
        if (r == FLUID_FAILED && data1 < 128)
            r = FLUID_OK;
        break;
    case 0x90:
        r = Fluid().fluid_synth_noteon(m_synth, ch, data1, data2);
        if (r == FLUID_FAILED && data2 == 0 && data1 < 128)
            r = FLUID_OK;
        break;
    case 0xA0:
        r = Fluid().fluid_synth_key_pressure(m_synth, ch, data1, data2);
        break;
    case 0xB0:
        r = Fluid().fluid_synth_cc(m_synth, ch, data1, data2);
        break;
    case 0xC0:
        r = Fluid().fluid_synth_program_change(m_synth, ch, data1);
        break;
    case 0xD0:
        r = Fluid().fluid_synth_channel_pressure(m_synth, ch, data1);
        break;
    case 0xE0:
        if (data1 > 127 || data2 > 127)
            return kMidiInvalidParam;
        r = Fluid().fluid_synth_pitch_bend(m_synth, ch, data1 | (data2 << 7));
        break;
    default:
        // System messages carry nothing a synthesizer's channel voices act on; a system
        // reset is what Reset does.
        if (status == 0xFF)
            return Reset();
        return kMidiNoError;
    }
    return r == FLUID_OK ? kMidiNoError : kMidiInvalidParam;
}

MidiResult SynthEngine::Reset()
{
    bool ok = Fluid().fluid_synth_all_sounds_off(m_synth, -1) == FLUID_OK;
    for (int ch = 0; ch < kChannels; ++ch)
        ok = Fluid().fluid_synth_cc(m_synth, ch, 121, 0) == FLUID_OK && ok; // reset all controllers
    return ok ? kMidiNoError : kMidiError;
}

void SynthEngine::SoundsOff()
{
    Fluid().fluid_synth_all_sounds_off(m_synth, -1);
}

void SynthEngine::Render(float* left, float* right, unsigned frames, unsigned step)
{
    Fluid().fluid_synth_write_float(m_synth, static_cast<int>(frames), left, 0, static_cast<int>(step), right, 0,
                                    static_cast<int>(step));
}

int SynthEngine::ActiveVoices() const
{
    return Fluid().fluid_synth_get_active_voice_count(m_synth);
}

int SynthEngine::PresetCount() const
{
    int count = 0;
    for (int i = 0; fluid_sfont_t* font = Fluid().fluid_synth_get_sfont(m_synth, static_cast<unsigned>(i)); ++i) {
        Fluid().fluid_sfont_iteration_start(font);
        while (Fluid().fluid_sfont_iteration_next(font))
            ++count;
    }
    return count;
}
