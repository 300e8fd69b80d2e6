// The size of a buffer that grows after dropouts: up fast, down step by step once a smaller size
// has proved enough while playing.
#include <gtest/gtest.h>

#include "audio/growing_buffer.h"

namespace {

using namespace std::chrono_literals;

constexpr GrowingBuffer::Clock::duration kPeriod = 4ms;

// Plays for `time` with each period asked for after `wait`; the size at the end.
unsigned Play(GrowingBuffer& buffer, GrowingBuffer::Clock::duration time, GrowingBuffer::Clock::duration wait = kPeriod)
{
    unsigned periods = buffer.Periods();
    for (auto played = GrowingBuffer::Clock::duration{}; played < time; played += wait)
        periods = buffer.Waited(wait, kPeriod, kPeriod);
    return periods;
}

TEST(GrowingBuffer, GrowsAtEachDropoutAndComesBackDownStepByStepOncePlayedCalmly)
{
    GrowingBuffer buffer(3, 24);
    const auto calm = GrowingBuffer::kCalm;
    EXPECT_EQ(Play(buffer, 2 * calm), 3u) << "never below the least";
    EXPECT_EQ(buffer.Dropout(), 12u);
    EXPECT_EQ(buffer.Dropout(), 24u);
    EXPECT_EQ(buffer.Dropout(), 24u) << "never above the most";

    // Each step down starts the wait again.
    EXPECT_EQ(Play(buffer, calm - 1s), 24u);
    EXPECT_EQ(Play(buffer, 1s), 12u);
    EXPECT_EQ(Play(buffer, calm - 1s), 12u);
    EXPECT_EQ(Play(buffer, 1s), 6u);
    EXPECT_EQ(Play(buffer, calm), 3u);

    // A dropout at the least size, after the step down's trial: it grows again, and the wait
    // starts over.
    Play(buffer, GrowingBuffer::kTrial + 30s);
    EXPECT_EQ(buffer.Dropout(), 12u);
    EXPECT_EQ(Play(buffer, calm - 1s), 12u);
    EXPECT_EQ(Play(buffer, 1s), 6u);
}

// A dropout within a step down's trial shows the smaller size was not enough: every later step
// down waits twice as long, up to a most; a step down that holds for its trial halves the wait
// again.
TEST(GrowingBuffer, WaitsLongerToStepDownWhereAStepDownWasSoonFollowedByADropout)
{
    const auto calm = GrowingBuffer::kCalm;
    GrowingBuffer buffer(3, 24);
    buffer.Dropout();
    EXPECT_EQ(Play(buffer, calm), 6u);
    Play(buffer, GrowingBuffer::kTrial - 1s);
    EXPECT_EQ(buffer.Dropout(), 24u) << "6 did not hold for the trial";
    EXPECT_EQ(Play(buffer, 2 * calm - 1s), 24u);
    EXPECT_EQ(Play(buffer, 1s), 12u);

    // Each step down that a dropout follows doubles the wait, up to the most.
    const GrowingBuffer::Clock::duration most = GrowingBuffer::kMostCalm;
    for (int i = 0; i < 8; ++i) {
        buffer.Dropout();
        while (buffer.Periods() == 24)
            Play(buffer, 1s);
    }
    EXPECT_EQ(buffer.Calm(), most);

    // A step down that holds for its trial halves the wait; a dropout later says nothing about it.
    Play(buffer, GrowingBuffer::kTrial);
    EXPECT_EQ(buffer.Calm(), most / 2);
    EXPECT_EQ(buffer.Dropout(), 24u);
    EXPECT_EQ(buffer.Calm(), most / 2);

    // Step downs that hold bring it back to a calm.
    while (buffer.Periods() > 3)
        Play(buffer, 1s);
    EXPECT_EQ(Play(buffer, GrowingBuffer::kTrial), 3u);
    EXPECT_EQ(buffer.Calm(), GrowingBuffer::Clock::duration(calm));

    // The trial's bounds: a dropout just after it says nothing about the step down, one just
    // within it doubles the wait.
    buffer.Dropout();
    EXPECT_EQ(Play(buffer, calm), 6u);
    Play(buffer, GrowingBuffer::kTrial + 1s);
    EXPECT_EQ(buffer.Dropout(), 24u);
    EXPECT_EQ(buffer.Calm(), GrowingBuffer::Clock::duration(calm)) << "a dropout after the trial";
    EXPECT_EQ(Play(buffer, calm), 12u);
    Play(buffer, GrowingBuffer::kTrial - 1s);
    EXPECT_EQ(buffer.Dropout(), 24u);
    EXPECT_EQ(buffer.Calm(), GrowingBuffer::Clock::duration(2 * calm)) << "a dropout within the trial";
}

// Half of what the smaller size would hold in hand (it holds one period less than its size: the
// device plays one while it asks for the next) used up once keeps the size, and the calm starts
// over; a little less does not. Used up either way: a period asked for that late (the server held
// up), or that much more than a period found played out when the output came to write (the
// output's own thread held up while the server played on).
TEST(GrowingBuffer, StaysWhereOneHoldUpWouldHaveUsedUpHalfTheSmallerSize)
{
    const auto calm = GrowingBuffer::kCalm;
    struct Case {
        unsigned grownTo; // after one or two dropouts from 3
        // One wait half-way through the calm: how long, and how much room it found.
        GrowingBuffer::Clock::duration wait, room;
        unsigned after; // the size a calm's playing later
    } cases[] = {
        {12, kPeriod + 10ms, kPeriod, 12}, // 6 would hold 5 periods (20 ms) in hand: late by half of it
        {12, kPeriod + 9ms, kPeriod, 6},
        {24, kPeriod + 22ms, kPeriod, 24}, // 12 would hold 11 periods (44 ms)
        {24, kPeriod + 21ms, kPeriod, 12},
        {12, 0ms, kPeriod + 12ms, 12}, // no wait, but 3 periods more than one played out
        {12, 0ms, kPeriod + 8ms, 6},
        {24, 0ms, kPeriod + 24ms, 24},
        {24, 0ms, kPeriod + 20ms, 12},
    };
    for (const Case& c : cases) {
        GrowingBuffer buffer(3, 24);
        while (buffer.Periods() < c.grownTo)
            buffer.Dropout();
        Play(buffer, calm / 2);
        buffer.Waited(c.wait, kPeriod, c.room);
        EXPECT_EQ(Play(buffer, calm / 2), c.after)
            << c.grownTo << " periods, one wait of " << c.wait.count() << " ns finding room for " << c.room.count() << " ns";
        if (c.after == c.grownTo) {
            EXPECT_EQ(Play(buffer, calm / 2), c.grownTo / 2) << "the calm starts over after the late period";
        }
    }
}

} // namespace
