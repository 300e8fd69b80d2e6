// A PulseAudio-protocol connection on a threaded main loop, for the harness's own clients of a
// sound server (the capture, the control tone): connected and ready, with one stream, and taken
// down loop first so that no callback runs while it goes.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

class PulseClient {
public:
    PulseClient() = default;
    ~PulseClient() { Close(); }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // `setUp` gives the new stream its callbacks and connects it (the loop locked); true once
    // the stream is ready. False with the reason otherwise.
    bool Open(const std::string& server, const char* name, const pa_sample_spec& spec, const char* channelMap,
              const std::function<int(pa_stream*)>& setUp, std::string* why);
    void Close();

private:
    // Waits on the loop (locked) until `done`, or until `good` says it never will be.
    bool WaitFor(const std::function<bool()>& done, const std::function<bool()>& good);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};
