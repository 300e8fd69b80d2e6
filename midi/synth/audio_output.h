// Audio outputs for the built-in synthesizer. An audio driver is one way to reach a sound
// device (JACK, PulseAudio, ALSA, and a WAV file that plays in real time); AudioDrivers() lists
// them all in one table, and each makes AudioOutputs that pull their samples from an
// AudioSource. The outputs that push (all but JACK) share one render thread that rests the
// device while nothing sounds, so an idle drum pad costs no CPU, and wakes it on the next message.
#pragma once

#include <atomic>
#include <chrono>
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
    // Fills frames into left and right, `step` floats apart. Audio thread only. True when the
    // block starts a strike: a note-on sent since the block before sounds from this one.
    virtual bool Render(float* left, float* right, unsigned frames, unsigned step) = 0;
    // True when a note-on was sent that no block has rendered yet. Audio thread only.
    virtual bool StrikePending() { return false; }
    // True while no voice sounds, so the output may rest after its hold time.
    virtual bool Silent() = 0;
    // The device is gone for longer than a moment, and nothing renders until it is back: every
    // voice is cut, and note-ons are dropped until DeviceBack. Kept, they would all sound at once
    // on its return, and they would fill the synthesizer's queue, which only rendering empties,
    // until not even the cut got through.
    virtual void DeviceAway() {}
    // The device plays again: note-ons sound from now on.
    virtual void DeviceBack() {}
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

// How an output gets its device back once it went away (a sound server restarted, a card
// unplugged): one line when it goes, a try at once and then one every kRetrySeconds, and one line
// when it is back. Strikes meanwhile are silent (AudioSource::DeviceAway). Used by the one thread
// that reconnects.
class Reconnector {
public:
    static constexpr double kRetrySeconds = 0.5;

    explicit Reconnector(std::function<void(const std::string&)> log) : m_log(std::move(log)) {}

    bool Away() const { return m_away; }
    // The device is gone; says so once per outage.
    void WentAway();
    // Waits before the next try (none before the first), holding `lock` of `wakeUp` and
    // answering `stop` at once. False when stopped.
    template <class Stopped>
    bool WaitForNextTry(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, Stopped stopped)
    {
        if (m_failedTries > 0)
            wakeUp.wait_for(lock, std::chrono::duration<double>(kRetrySeconds), stopped);
        return !stopped();
    }
    void TryFailed() { ++m_failedTries; }
    // Tries that failed in this outage; 0 when the first try brought the device back.
    unsigned FailedTries() const { return m_failedTries; }
    // The device plays again; says so.
    void Back();

private:
    std::function<void(const std::string&)> m_log;
    bool m_away = false;
    unsigned m_failedTries = 0;
};

// How many periods an output that grows its buffer after dropouts holds. Each dropout makes it
// four times as many, up to a most: a few dropouts while the output finds the size the machine
// needs, then none. It comes back down step by step, half as many at a time, to the least, as
// PulseAudio's own sinks lower their watermark: once the smaller size has been shown to be
// enough, after kCalm of playing (resting is no evidence either way) in which half the smaller
// buffer was never used up: no period came that late (the server held up), and the output never
// found that much of the buffer already played out when it came to write (its own thread held up
// while the server played on).
// kCalm is sixteen minutes. The buffer is safety, and up to 12 periods it costs a strike little:
// the strike does not wait behind it (PushAudioOutput), and the PulseAudio daemon plays one
// written over 12 queued periods some 0.3 ms later than one written over 3 (measured here). A
// step down too soon costs more: the next stall the smaller size cannot ride out is a dropout, a
// gap the player hears. On this machine (a virtual one, which stalls for 20-45 ms about once a
// minute) the stalls that broke 3 or 6 periods came 9 to 21 minutes apart in the soaks: a wait
// of a minute steps down between them again and again, and each step down costs a dropout some
// minutes later. A machine that stalls now and then thus keeps the size that rides its
// stalls out for as long as it stalls, and one that stalled once comes back down a step for each
// sixteen minutes of calm playing.
// A step down is on trial for kTrial of playing: where a dropout comes within it, the smaller
// size was not enough after all, and every later step down waits twice as long, up to
// kMostCalm; a step down that plays out its trial without a dropout halves the wait again, down
// to kCalm. The trial never delays a step down, it only judges one.
// Above 12 periods the buffer is not quite free on the PulseAudio daemon, which plays a strike
// written over 24 queued periods some 2 ms later (measured here; the cause is in the server):
// the most is reached only where 12 periods were not enough.
// Not thread-safe: its owner keeps it under one lock.
class GrowingBuffer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kCalm{16 * 60};
    static constexpr std::chrono::seconds kMostCalm{64 * 60};
    static constexpr std::chrono::seconds kTrial{3 * 60};

    GrowingBuffer(unsigned least, unsigned most) : m_least(least), m_most(most), m_periods(least) {}

    unsigned Periods() const { return m_periods; }
    // A dropout: the periods to hold from now on.
    unsigned Dropout();
    // The output waited `wait` for the device to take its next period (of `period` each) while
    // playing, and then found room for `room` of sound (one period when it kept up): the periods
    // to hold from now on, one step fewer once the smaller size has proved enough for Calm().
    unsigned Waited(Clock::duration wait, Clock::duration period, Clock::duration room);
    // How long the next step down waits for: kCalm, longer after step downs that dropouts followed.
    Clock::duration Calm() const { return m_calmNeeded; }

private:
    unsigned m_least, m_most, m_periods;
    Clock::duration m_calm{}; // played since the last dropout, step down or late period
    Clock::duration m_calmNeeded = kCalm;
    bool m_onTrial = false;    // stepped down, and not yet played kTrial at the smaller size
    Clock::duration m_trial{}; // played since that step down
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

// Base of the outputs that need a thread of their own to feed the device (PulseAudio, ALSA,
// file). The render thread is in one of three modes:
//   playing: wait for room for a period, render it, write it; after a hold of silence, rest.
//            A strike ends the wait: where the device lets us write over what it holds but has
//            not yet played, the strike's period replaces it at once, with the buffer rendered
//            anew behind it in the same write, so a strike never waits behind the buffer,
//            however large, nor leaves the device short of it. The synthesizer plays on from
//            where it was: what was queued of the sounds before is left out (at most the
//            buffer), and everything played is the synthesizer's own render, in order.
//            Elsewhere a buffer holding only silence is dropped, and the strike starts as from
//            rest.
//   resting: the device is stopped and the thread sleeps until Wake. On waking, the first period
//            is rendered straight away and the device restarted with it, so the strike that woke
//            it is neither lost nor delayed behind stale silence.
//   away:    the device went away; the Reconnector opens it again until it is back.
// What an output's --verbose line says, after the driver's name, when the device tells it that
// its stream ran dry (a dropout). The soak reads it to tell velmiro's dropouts from the server's.
inline constexpr std::string_view kDroppedOut = "dropped out: ";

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

protected:
    // What the render thread asks of the device; all on the render thread unless said otherwise.
    // Opens the device for the request and publishes what it got; called again, after
    // CloseDevice, to reconnect.
    virtual bool OpenDevice(const AudioRequest& request, std::string* reason) = 0;
    enum class Room { Ready, Interrupted, Gone };
    // Blocks until the device takes `frames` more (Ready), Interrupt is called (Interrupted) or
    // the device is gone (Gone).
    virtual Room WaitForRoom(unsigned frames) = 0;
    // Hands the device frames it has room for; false when the device is gone.
    virtual bool Write(const float* interleaved, unsigned frames) = 0;
    // Hands the device frames that replace what it holds but has not yet played, from as close
    // to what it plays now as it can take them, after keeping `keep` frames of it; false when
    // the device is gone. Only where CanWriteOver says so.
    virtual bool CanWriteOver() const { return false; }
    virtual bool WriteOver(const float*, unsigned /*frames*/, unsigned /*keep*/) { return false; }
    virtual void Rest() = 0;   // the device stops and drops what it holds (only silence)
    virtual void Resume() = 0; // the device is ready to start with the next write
    virtual void CloseDevice() = 0;
    // Ends a WaitForRoom now, or the next one. Any thread.
    virtual void Interrupt() = 0;
    // False where opening again would do harm (a file would start over).
    virtual bool CanReconnect() const { return true; }

    // The output learnt, on a thread of its own, that the device went away: the output
    // reconnects now rather than at the next strike. Any thread.
    void DeviceLost();
    // True once Stop began: waits inside OpenDevice give up. Any thread.
    bool Stopping() const { return m_stopping.load(); }
    // The device now holds up to this many frames (an output that grows its buffer). Any thread.
    void SetBufferFrames(unsigned frames) { m_bufferFrames = frames; }
    // A line for --verbose. Any thread.
    void Log(const std::string& line) const;

private:
    enum class Mode { Playing, Resting, Away };
    struct Events {
        bool stop = false;
        bool wake = false; // a note-on since the last look
        bool lost = false; // the device said it went away
    };

    void Run();
    // The steps of Run; each returns the mode to go on in.
    Events TakeEvents(bool waitForOne);
    Mode Play();
    Mode StartResting();
    Mode WakeUp();
    Mode GoAway();
    Mode TryToReconnect();
    // A try to reconnect failed.
    void Failed();
    // Opens the device for m_request and notes how much it holds.
    bool OpenForRequest(std::string* reason);
    // Renders the next period into m_block; true when it starts a strike.
    bool RenderPeriod();
    // Hands the device m_block (a strike's over what it holds, and the buffer filled up again
    // behind it); false when the device is gone and m_block did not get through.
    bool Deliver(bool struck);
    // Notes whether the period just rendered was silent, for the hold before resting.
    void CountSilence();

    AudioRequest m_request;
    AudioSource* m_source = nullptr;
    std::thread m_thread;
    std::mutex m_mutex; // guards m_stop, m_wake, m_lost
    std::condition_variable m_wakeUp;
    bool m_stop = false;
    bool m_wake = false;
    bool m_lost = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_resting{false};
    std::atomic<unsigned> m_bufferFrames{0};
    bool m_started = false;

    // The render thread's own.
    Reconnector m_reconnector{nullptr};
    std::vector<float> m_block;  // the period last rendered, interleaved
    std::vector<float> m_over;   // a strike and the buffer rendered behind it, interleaved
    bool m_blockPending = false; // m_block did not get through: play it if the device is back at once
    unsigned m_periodFrames = 0;
    unsigned m_silentFrames = 0; // rendered in a row while nothing sounded
    std::chrono::steady_clock::time_point m_lastStrike; // when a strike last went over the buffer
};

// Asks for real-time scheduling for the calling thread, where the system grants it (root, an
// rtprio limit), else leaves it as it is: for every thread that audio passes through on its way
// to the device, so that none of them waits behind the desktop.
void AskForAudioPriority();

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
