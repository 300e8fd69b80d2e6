/*
 * Defines PulseAudio's table, whose pointers can be null after a failed load.
 */
#include "pulse_library.h"

VELMIRO_DEFINE_LIBRARY(PulseLibrary, VELMIRO_PULSE_FUNCTIONS, VELMIRO_PULSE_SONAME, LoadPulse, Pulse)
