// FluidSynth's own SoundFont loader, reading the fonts registered here through their narrowed
// views (soundfont/narrowed_font.h), and every other font whole.
#pragma once

#include <memory>
#include <string>

#include <fluidsynth.h>

#include "soundfont/narrowed_font.h"

// While it lives, loaders made by NewNarrowingLoader read the file at `path` through `view`.
class NarrowedFontRegistration {
public:
    NarrowedFontRegistration(std::string path, std::shared_ptr<const NarrowedFont> view);
    ~NarrowedFontRegistration();
    NarrowedFontRegistration(const NarrowedFontRegistration&) = delete;
    NarrowedFontRegistration& operator=(const NarrowedFontRegistration&) = delete;

private:
    std::string m_path;
    std::shared_ptr<const NarrowedFont> m_view;
};

// The loader; the synthesizer that it is added to owns it. Null when FluidSynth made none.
fluid_sfloader_t* NewNarrowingLoader(fluid_settings_t* settings);
