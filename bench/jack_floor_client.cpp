// What any JACK client costs while the server runs: one that only hands the server silence every
// period, run beside velmiro by synth_latency_bench so that both are measured at the same moments.
// Says "ready" once it plays; ended by SIGTERM.
#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "jack_stereo_client.h"

int main()
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr); // libjack's threads inherit it
    JackStereoClient floor;
    if (!OpenJackStereoClient("velmiro-bench-floor", nullptr, JackPortIsOutput, {"out_left", "out_right"}, &floor))
        return 1;
    jack_client_t* client = floor.client;
    jack_set_process_callback(
        client,
        [](jack_nframes_t n, void* arg) {
            for (jack_port_t* port : static_cast<JackStereoClient*>(arg)->ports) {
                auto* buffer = static_cast<float*>(jack_port_get_buffer(port, n));
                std::fill(buffer, buffer + n, 0.0f);
            }
            return 0;
        },
        &floor);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&term, &signal);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
