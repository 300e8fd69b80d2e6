/*
 * Builds ALSA's table once per process, on first use from any thread.
 */
#include "alsa_library.h"

VELMIRO_DEFINE_LIBRARY(AlsaLibrary, VELMIRO_ALSA_FUNCTIONS, VELMIRO_ALSA_SONAME, LoadAlsa, Alsa)
