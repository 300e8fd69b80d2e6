// PulseAudio's client functions, from the library loaded the first time they are asked for. It
// brings libpulsecommon, libsndfile and its codecs, libsystemd and more: some milliseconds and
// megabytes that a run that plays elsewhere never pays.
#pragma once

#include <string>

#include <pulse/pulseaudio.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_PULSE_FUNCTIONS(X)                                                                          \
    X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)                 \
    X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)               \
    X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)            \
    X(pa_threaded_mainloop_set_name) X(pa_threaded_mainloop_once_unlocked)                                  \
    X(pa_context_new) X(pa_context_set_state_callback) X(pa_context_connect) X(pa_context_get_state)       \
    X(pa_context_errno) X(pa_context_disconnect) X(pa_context_unref) X(pa_context_get_sink_info_by_index)  \
    X(pa_context_get_server_info)                                                                         \
    X(pa_strerror) X(pa_operation_unref) X(pa_operation_get_state)                                          \
    X(pa_stream_new) X(pa_stream_set_state_callback) X(pa_stream_set_write_callback)                        \
    X(pa_stream_set_underflow_callback) X(pa_stream_connect_playback) X(pa_stream_get_state)               \
    X(pa_stream_writable_size) X(pa_stream_write) X(pa_stream_cork) X(pa_stream_flush)                      \
    X(pa_stream_get_buffer_attr) X(pa_stream_set_buffer_attr) X(pa_stream_get_device_name)                 \
    X(pa_stream_get_device_index) X(pa_stream_get_sample_spec) X(pa_stream_disconnect) X(pa_stream_unref)
// clang-format on

VELMIRO_DECLARE_LIBRARY(PulseLibrary, VELMIRO_PULSE_FUNCTIONS, LoadPulse, Pulse)
