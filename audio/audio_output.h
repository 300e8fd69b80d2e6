// An audio output: one connection to a sound device (a JACK server, a PulseAudio or PipeWire
// stream, an ALSA device, a WAV file) that pulls its samples from an AudioSource. Each audio
// driver (audio_drivers.h) makes outputs of its own kind; what they share is here.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "audio/audio_source.h"

// What the caller asks for; 0 lets the driver choose.
struct AudioRequest {
    unsigned rate = 48000;
    unsigned periodFrames = 0;
    unsigned periods = 0;
    std::string file; // for the "file" driver
    // How long a resting output stays ready in its server's graph before it leaves it, where the
    // driver rests that way (PipeWire).
    unsigned sleepAfterMs = 0;
    // How long, once its sound is over, such an output still asks the quantum it plays at.
    unsigned readyForMs = 0;
    // Where the output says that it lost its device and that it got it back (--verbose); the
    // lines are about the output, without the driver's name, which the caller adds.
    std::function<void(const std::string&)> log;
};

// What the output got, for --verbose and the benchmark.
struct AudioOutputInfo {
    std::string driver; // the audio driver's name; filled in by whoever chose the driver
    std::string device; // server, sink or file name; may be empty
    unsigned rate = 0;
    unsigned periodFrames = 0;
    unsigned periods = 0;
    double latencyMs = 0; // configured output latency: the device buffer the samples wait in
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Connects to the device; false with an English reason when this driver cannot play.
    // Nothing renders before Start.
    virtual bool Open(const AudioRequest& request, std::string* reason) = 0;
    // Starts pulling samples from the source; false with a reason on failure.
    virtual bool Start(AudioSource& source, std::string* reason) = 0;
    // A note-on was sent: a resting output starts playing again. Any thread; never blocks long.
    virtual void Wake() {}
    // Stops pulling and releases the device. Idempotent.
    virtual void Stop() = 0;
    // What the output plays through now. Any thread, at any time: a reconnect or a grown buffer
    // publishes a whole new description, and a reader gets the one before or the one after.
    AudioOutputInfo Info() const;
    // Buffer underruns seen since Start (dropouts), where the driver can tell. Any thread.
    virtual unsigned Underruns() const { return 0; }
    // True while the output rests (no device activity). Any thread.
    virtual bool Resting() const { return false; }

protected:
    // Replaces what Info returns. Any thread.
    void Publish(const AudioOutputInfo& info);

private:
    mutable std::mutex m_infoMutex;
    AudioOutputInfo m_info;
};

// What an output's --verbose line says, after the driver's name, when the device tells it that
// its stream ran dry (a dropout). The soak reads it to tell velmiro's dropouts from the server's.
inline constexpr std::string_view kDroppedOut = "dropped out: ";
