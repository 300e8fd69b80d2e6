// The buffer an output holds, grown after dropouts and brought down again after calm: pure, so
// that its policy is tested without a device.
#pragma once

#include <chrono>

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
