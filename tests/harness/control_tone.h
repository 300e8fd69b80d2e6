// A steady tone from a client of the harness's own on the rear pair of the null sink, beside
// the program under test on the front pair. It keeps a large buffer, so it never runs dry by
// itself: a gap in it is the server's, and a gap the program's stream shares with it is not the
// program's doing. PulseAudio protocol (the PulseAudio daemon, pipewire-pulse).
#pragma once

#include <string>

#include "pulse_client.h"
#include "sound_server.h"

class ControlTone {
public:
    ControlTone() = default;
    ControlTone(const ControlTone&) = delete;
    ControlTone& operator=(const ControlTone&) = delete;

    // Playing once this returns true.
    bool Start(const SinkSource& sink, std::string* why);
    void Stop() { m_client.Close(); }

    static constexpr double kFrequency = 440.0;
    static constexpr double kLevel = 0.1; // -20 dBFS

private:
    static void Write(pa_stream* stream, std::size_t bytes, void* self);

    PulseClient m_client;
    double m_phase = 0;
};
