// FluidSynth's functions, from the library loaded the first time they are asked for. FluidSynth
// links SDL2, libinstpatch and libsndfile with its codecs, none of which the drum pad uses; loading
// them all costs every start some milliseconds before the window, where nothing plays yet. The
// synthesizer is made once the window is up, and loads it.
#pragma once

#include <string>

#include <fluidsynth.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_FLUID_FUNCTIONS(X)                                                                        \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint) X(fluid_settings_setnum)    \
    X(new_fluid_synth) X(delete_fluid_synth) X(fluid_set_log_function) X(fluid_is_soundfont)             \
    X(new_fluid_mod) X(delete_fluid_mod) X(fluid_mod_set_source1) X(fluid_mod_set_source2)               \
    X(fluid_mod_set_dest) X(fluid_mod_set_amount) X(fluid_synth_add_default_mod)                         \
    X(new_fluid_defsfloader) X(delete_fluid_sfloader) X(fluid_sfloader_set_callbacks)                    \
    X(fluid_synth_add_sfloader) X(fluid_synth_sfload) X(fluid_synth_get_sfont)                           \
    X(fluid_sfont_iteration_start) X(fluid_sfont_iteration_next)                                         \
    X(fluid_synth_unset_program) X(fluid_synth_program_select) X(fluid_synth_program_change)             \
    X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_key_pressure) X(fluid_synth_cc)           \
    X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_all_sounds_off)              \
    X(fluid_synth_write_float) X(fluid_synth_get_active_voice_count)
// clang-format on

VELMIRO_DECLARE_LIBRARY(FluidLibrary, VELMIRO_FLUID_FUNCTIONS, LoadFluidSynth, Fluid)
