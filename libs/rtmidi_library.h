// RtMidi's C functions, from the library loaded the first time they are asked for: only where
// the system's MIDI ports are listed (the ALSA sequencer is there) does a run pay for it.
#pragma once

#include <string>

#include <rtmidi/rtmidi_c.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_RTMIDI_FUNCTIONS(X)                                                                         \
    X(rtmidi_out_create) X(rtmidi_out_free) X(rtmidi_get_port_count) X(rtmidi_get_port_name)              \
    X(rtmidi_open_port) X(rtmidi_close_port) X(rtmidi_out_send_message)
// clang-format on

VELMIRO_DECLARE_LIBRARY(RtMidiLibrary, VELMIRO_RTMIDI_FUNCTIONS, LoadRtMidi, RtMidiC)
