// The outputs that need a thread of their own to feed the device (PulseAudio, ALSA, file) share
// it: rest while nothing sounds, wake on a note-on, write a strike over what the device holds,
// reconnect when the device comes back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/reconnector.h"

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
    // The hold where a resting stream leaves PipeWire's graph (a strike from there waits for the
    // server to bring it back): as long as the PipeWire output rests in the graph.
    static constexpr double kPipeWireHoldSeconds = 30;
    // The most of the buffer rendered again behind a strike, in seconds: far above what any
    // device holds (a grown PulseAudio buffer holds 0.1 s), it bounds what a strike costs where a
    // buffer of minutes was asked for (a file output that never waits for the clock).
    static constexpr double kMostBehindStrikeSeconds = 1.0;

protected:
    // Whether the device, at rest, leaves PipeWire's graph (a sound server's stream on a PipeWire
    // desktop): silence then plays on for kPipeWireHoldSeconds before it rests, else kHoldSeconds.
    // Any thread; the device says so as it opens.
    void SetRestLeavesPipeWireGraph(bool leaves) { m_restLeavesGraph = leaves; }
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
    // Takes back what the device holds but has not yet played (only silence), without stopping
    // it; false where it cannot.
    virtual bool TakeBackQueued() { return false; }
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

    std::atomic<bool> m_restLeavesGraph{false}; // SetRestLeavesPipeWireGraph

    // The render thread's own.
    Reconnector m_reconnector{nullptr};
    std::vector<float> m_block;  // the period last rendered, interleaved
    std::vector<float> m_over;   // a strike and the buffer rendered behind it, interleaved
    bool m_blockPending = false; // m_block did not get through: play it if the device is back at once
    unsigned m_periodFrames = 0;
    unsigned m_silentFrames = 0;                        // rendered in a row while nothing sounded
    std::chrono::steady_clock::time_point m_lastStrike; // when a strike last went over the buffer
};
