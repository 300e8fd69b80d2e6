// PipeWire's client functions, from the library loaded the first time they are asked for: only
// where a PipeWire server answers on its own socket does a run pay for it. The protocol's own
// calls (a core's listener, a loop's events, the format's description) are inline in its headers
// and go through the objects these functions make.
#pragma once

#include <string>

#include <pipewire/pipewire.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_PIPEWIRE_FUNCTIONS(X)                                                                       \
    X(pw_init) X(pw_get_library_version)                                                                     \
    X(pw_thread_loop_new) X(pw_thread_loop_destroy) X(pw_thread_loop_start) X(pw_thread_loop_stop)         \
    X(pw_thread_loop_lock) X(pw_thread_loop_unlock) X(pw_thread_loop_signal) X(pw_thread_loop_wait)        \
    X(pw_thread_loop_timed_wait) X(pw_thread_loop_get_loop)                                                 \
    X(pw_context_new) X(pw_context_destroy) X(pw_context_connect) X(pw_core_disconnect)                     \
    X(pw_properties_new) X(pw_properties_set)                                                               \
    X(pw_stream_new) X(pw_stream_destroy) X(pw_stream_add_listener) X(pw_stream_connect)                   \
    X(pw_stream_disconnect) X(pw_stream_get_state) X(pw_stream_set_active) X(pw_stream_update_properties)  \
    X(pw_stream_dequeue_buffer) X(pw_stream_queue_buffer) X(pw_stream_get_time_n) X(pw_stream_state_as_string)
// clang-format on

VELMIRO_DECLARE_LIBRARY(PipeWireLibrary, VELMIRO_PIPEWIRE_FUNCTIONS, LoadPipeWire, PipeWire)

// Whether a PipeWire server may answer, seen from its socket without loading the library: the
// remote named in PIPEWIRE_REMOTE, or pipewire-0 in the runtime folder.
bool PipeWireServerMayRun();
