// A JACK client with one stereo pair of audio ports, the shape of every JACK client the tests and
// the benchmarks open of their own (the sink's capture and monitors take in, the floors play out).
// Header only, so that a benchmark that links nothing of the harness can use it too.
#pragma once

#include <jack/jack.h>

struct JackStereoClient {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {}; // left, right
};

// Opens a client of that name on the server named, or on the default one where `server` is null
// (a server is never started), and registers its two ports, `names`, as JackPortIsInput or
// JackPortIsOutput. False when either failed; a client without both ports is closed again.
inline bool OpenJackStereoClient(const char* name, const char* server, unsigned long direction,
                                 const char* const (&names)[2], JackStereoClient* out)
{
    jack_status_t status{};
    jack_client_t* client =
        server ? jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server)
               : jack_client_open(name, JackNoStartServer, &status);
    if (!client)
        return false;
    for (int i = 0; i < 2; ++i)
        out->ports[i] = jack_port_register(client, names[i], JACK_DEFAULT_AUDIO_TYPE, direction, 0);
    if (!out->ports[0] || !out->ports[1]) {
        jack_client_close(client);
        return false;
    }
    out->client = client;
    return true;
}
