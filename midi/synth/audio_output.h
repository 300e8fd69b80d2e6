// Audio outputs for the built-in synthesizer. An audio driver is one way to reach a sound
// device (JACK, PulseAudio, ALSA, and a WAV file that plays in real time); AudioDrivers() lists
// them all in one table, and each makes AudioOutputs that pull their samples from an
// AudioSource. The outputs that push (all but JACK) share one render thread that rests the
// device while nothing sounds, so an idle drum pad costs no CPU, and wakes it on the next message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the output plays: the synthesizer, seen from the audio thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills frames into left and right, `step` floats apart. Audio thread only.
    virtual void Render(float* left, float* right, unsigned frames, unsigned step) = 0;
    // True while no voice sounds, so the output may rest after its hold time.
    virtual bool Silent() = 0;
    // Cuts every voice at once: what was struck while the device was gone must not all sound
    // together when it comes back.
    virtual void Discard() {}
};

// What the caller asks for; 0 lets the driver choose.
struct AudioRequest {
    unsigned rate = 48000;
    unsigned periodFrames = 0;
    unsigned periods = 0;
    std::string file; // for the "file" driver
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
    virtual AudioOutputInfo Info() const = 0;
    // Buffer underruns seen since Start (dropouts), where the driver can tell.
    virtual unsigned Underruns() const { return 0; }
    // True while the output rests (no device activity).
    virtual bool Resting() const { return false; }
};

// Base of the outputs that need a thread of their own to feed the device (PulseAudio, ALSA,
// file): render one period, write it, and after a hold of silence stop the device and sleep
// until Wake. On waking, the first period is rendered straight away and the device restarted
// with it, so the strike that woke it is neither lost nor delayed behind stale silence.
// When the device goes away (a sound server restarted, a card unplugged) the thread closes it
// and opens it again every kRetrySeconds until it is back; strikes meanwhile are silent.
class PushAudioOutput : public AudioOutput {
public:
    ~PushAudioOutput() override;
    bool Open(const AudioRequest& request, std::string* reason) final;
    bool Start(AudioSource& source, std::string* reason) override;
    void Wake() override;
    void Stop() override;
    bool Resting() const override { return m_resting.load(); }

    // Silence kept playing before the device rests; longer than any device buffer, so the
    // tail of the last sound is never cut.
    static constexpr double kHoldSeconds = 0.25;
    static constexpr double kRetrySeconds = 0.5;

protected:
    // Opens the device for the request; called again, after CloseDevice, to reconnect.
    virtual bool OpenDevice(const AudioRequest& request, std::string* reason) = 0;
    // Blocks until the device takes the frames; false when the device is gone.
    virtual bool Write(const float* interleaved, unsigned frames) = 0;
    virtual void Rest() = 0;   // the device stops and drops what it holds (only silence)
    virtual void Resume() = 0; // the device is ready to start with the next write
    virtual void CloseDevice() = 0;
    // False where opening again would do harm (a file would start over).
    virtual bool CanReconnect() const { return true; }
    // The output learnt, on a thread of its own, that the device went away: the output
    // reconnects now rather than at the next strike. Any thread.
    void DeviceLost();
    // The render thread is to end; Stop waits for it. For outputs that must wake it first.
    void RequestStop();
    // The device now holds up to this many frames (an output that grows its buffer). Any thread.
    void SetBufferFrames(unsigned frames) { m_bufferFrames = frames; }
    // A line for --verbose. Any thread.
    void Log(const std::string& line) const;
    unsigned PeriodFrames() const { return Info().periodFrames; }
    unsigned Rate() const { return Info().rate; }

private:
    void Run();
    // Opens the device for m_request and notes how much it holds.
    bool OpenForRequest(std::string* reason);
    bool Reconnect();

    AudioRequest m_request;
    AudioSource* m_source = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    bool m_wake = false;
    bool m_stop = false;
    bool m_lost = false;
    std::atomic<bool> m_resting{false};
    std::atomic<unsigned> m_bufferFrames{0};
    bool m_started = false;
};

// One row of the table of audio drivers.
struct AudioDriver {
    std::string_view name;        // what --audio-driver takes and --verbose prints
    std::string_view displayName; // what the boxes call it
    bool automatic;               // tried when no driver is asked for; else only on request
    std::unique_ptr<AudioOutput> (*create)(); // a new, unopened output
};

// Every audio driver, in the order the automatic choice tries them.
std::span<const AudioDriver> AudioDrivers();
// The driver of that name; null for a name no driver has.
const AudioDriver* FindAudioDriver(std::string_view name);
// Every driver's name, in table order, as one list for messages: "jack, pulseaudio, ...".
std::string AudioDriverNameList();
