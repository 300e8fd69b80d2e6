/*
 * Defines FluidSynth's table; Fluid() loads it too, but reports no failure.
 */
#include "fluid_library.h"

VELMIRO_DEFINE_LIBRARY(FluidLibrary, VELMIRO_FLUID_FUNCTIONS, VELMIRO_FLUIDSYNTH_SONAME, LoadFluidSynth, Fluid)
