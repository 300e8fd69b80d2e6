// The size of a buffer that grows after dropouts: up fast, down step by step once calm.
#include <gtest/gtest.h>

#include "midi/synth/audio_output.h"

namespace {

using namespace std::chrono_literals;

TEST(GrowingBuffer, GrowsAtEachDropoutAndComesBackDownStepByStepOnceCalm)
{
    GrowingBuffer buffer(3, 24);
    const GrowingBuffer::Clock::time_point t0{};
    const auto calm = GrowingBuffer::kCalm;
    EXPECT_EQ(buffer.At(t0 + 1h), 3u) << "never below the least";
    EXPECT_EQ(buffer.Dropout(t0 + 1h), 12u);
    EXPECT_EQ(buffer.Dropout(t0 + 1h + 1s), 24u);
    EXPECT_EQ(buffer.Dropout(t0 + 1h + 2s), 24u) << "never above the most";

    // Each dropout starts the wait again; each step down too.
    const auto last = t0 + 1h + 2s;
    struct Step {
        GrowingBuffer::Clock::duration after; // since the last dropout
        unsigned periods;
    } steps[] = {
        {calm - 1s, 24}, {calm, 12}, {calm + calm - 1s, 12}, {2 * calm, 6}, {3 * calm, 3}, {10 * calm, 3},
    };
    for (const Step& step : steps)
        EXPECT_EQ(buffer.At(last + step.after), step.periods)
            << std::chrono::duration_cast<std::chrono::seconds>(step.after).count() << " s after the last dropout";

    // Calm, then a dropout at the least size: it grows again, and the wait starts over.
    const auto again = last + 11 * calm;
    EXPECT_EQ(buffer.Dropout(again), 12u);
    EXPECT_EQ(buffer.At(again + calm - 1s), 12u);
    EXPECT_EQ(buffer.At(again + calm), 6u);
}

} // namespace
