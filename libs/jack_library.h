// JACK's functions, from the library loaded the first time they are asked for: jackd2's own
// libjack, or PipeWire's where pw-jack (or the system's library path) puts it first. jackd2's
// sets up its metadata database (Berkeley DB) as it loads: some milliseconds and 1.5 MB, which a
// run that plays elsewhere never pays.
#pragma once

#include <memory>
#include <string>

#include <jack/jack.h>
#include <jack/midiport.h>

#include "libs/loaded_library.h"

// clang-format off
#define VELMIRO_JACK_FUNCTIONS(X)                                                                           \
    X(jack_client_open) X(jack_client_close) X(jack_get_client_name) X(jack_get_version_string)            \
    X(jack_activate) X(jack_deactivate) X(jack_get_sample_rate) X(jack_get_buffer_size)                    \
    X(jack_set_process_callback) X(jack_set_xrun_callback) X(jack_set_port_registration_callback)           \
    X(jack_set_client_registration_callback) X(jack_on_shutdown) X(jack_on_info_shutdown)                  \
    X(jack_set_error_function) X(jack_set_info_function)                                                     \
    X(jack_port_register) X(jack_port_unregister) X(jack_port_get_buffer) X(jack_port_name)                 \
    X(jack_port_short_name) X(jack_port_type) X(jack_port_flags) X(jack_port_by_name) X(jack_port_by_id)   \
    X(jack_port_connected) X(jack_port_connected_to) X(jack_port_get_latency_range)                         \
    X(jack_get_ports) X(jack_connect) X(jack_disconnect) X(jack_free)                                       \
    X(jack_midi_clear_buffer) X(jack_midi_event_write)
// clang-format on

VELMIRO_DECLARE_LIBRARY(JackLibrary, VELMIRO_JACK_FUNCTIONS, LoadJack, Jack)

// The same table, for a test that stands in for one of its functions; after LoadJack.
JackLibrary& JackStandIns();

// Whether a JACK server may run, seen from the files servers listen on, without loading the
// library: jackd2's socket, JACK 1's, or a PipeWire server's (PipeWire's own libjack answers for
// it where pw-jack puts it first). False only where none can.
bool JackServerMayRun();
// jackd2's server of the name JACK_DEFAULT_SERVER gives has its socket in place.
bool Jackd2SocketExists();
// ...and a connection to it is taken: false where the socket is gone or refused (a server that
// was killed leaves its socket behind). Connects and closes at once; for a rare look only.
bool Jackd2ServerAnswers();
// After LoadJack: the library loaded is jackd2's (its version 1.9.x).
bool JackLibraryIsJackd2s();
// After LoadJack: the library loaded is jackd2's and its server's socket is not there, so a
// client would look for it in vain (other libraries, PipeWire's and JACK 1's, are asked).
bool JackLibraryFindsNoServer();
// After LoadJack: a client whose server went away may be closed. PipeWire's library (1.4) frees
// the dead client's memory a second time in jack_client_close, and the process aborts: such a
// client is left as it is (some kilobytes for each time the server went away).
bool JackMayCloseDeadClients();
// After LoadJack: libjack's messages (each failed connection attempt, for one) go nowhere; the
// callers report their own reasons.
void QuietJack();
// After LoadJack: a client of that name on the server JACK_DEFAULT_SERVER names, never starting
// one; null where none runs (jackd2's library is not asked where its server's socket is not
// there) or the server refuses. jackd2's library can fail a first connection while other
// processes make theirs at the same moment (its shared registry and metadata database): where
// its server's socket is there, a first connection is asked again for up to a second. A
// reconnector's try is asked once (`JackOpen::Once`): it tries again itself, and each failed
// connection to a server going away has jackd2's library cancel a thread of its own mid-way.
enum class JackOpen { AskAgain, Once };
jack_client_t* OpenJackClient(const char* name, JackOpen open = JackOpen::AskAgain);
// A client let go of unclosed (its server went away) may still call back on libjack's threads,
// at times seconds later: what its callbacks were given is kept here for the process's life.
void KeepForLateCalls(std::shared_ptr<void> callbackArgument);
