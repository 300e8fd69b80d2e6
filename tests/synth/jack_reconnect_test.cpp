// The JACK output against a real JACK server (its dummy driver: no sound card needed) that
// quits under it and comes back, as a desktop's sound server does when restarted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/midi_messages.h"
#include "midi/synth/synth_driver.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(JackOutput, AServerThatComesBackPlaysAgainWithin2s)
{
    if (std::system("command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    // A server of our own, under a name no other test or user shares.
    const std::string name = "velmiro_test_" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string dir = ::testing::TempDir() + name;
    JackServer server(dir, Environment::System());
    std::string why;
    if (!server.Start(&why))
        GTEST_SKIP() << "jackd -d dummy does not start on this machine: " << why;

    std::atomic<int> blocks{0}; // rendered: the output renders only while a voice is on
    std::atomic<int> loudBlocks{0};
    SynthOptions options;
    options.audioDriver = "jack";
    options.verbose = true; // what the output says of the server going and coming, should this fail
    options.renderProbe = [&](const float* left, const float* right, unsigned frames, unsigned) {
        ++blocks;
        for (unsigned i = 0; i < frames; ++i)
            if (left[i] > 1e-3f || left[i] < -1e-3f || right[i] > 1e-3f || right[i] < -1e-3f) {
                ++loudBlocks;
                return;
            }
    };
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    // Sounds within half a second of the strike, or not at all.
    auto strikeSounds = [&] {
        loudBlocks = 0;
        driver.ShortMsg(h, PanMessage(kPanLeft));
        driver.ShortMsg(h, DrumNoteOn(127));
        const auto deadline = Clock::now() + 500ms;
        while (loudBlocks == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return loudBlocks > 0;
    };
    EXPECT_TRUE(strikeSounds());

    server.Stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(strikeSounds()) << "sounded with no server";
    // Keys held through a long outage: more strikes than the synthesizer has voices for, closer
    // together than the pad's ticks to keep the test short.
    for (int tick = 0; tick < 40; ++tick) {
        driver.ShortMsg(h, PanMessage(kPanLeft));
        driver.ShortMsg(h, DrumNoteOn(100));
        std::this_thread::sleep_for(10ms);
    }

    loudBlocks = 0;
    ASSERT_TRUE(server.Start(&why)) << "jackd -d dummy does not start again: " << why;
    std::this_thread::sleep_for(2s);
    // What was struck while the server was gone does not sound once it is back.
    EXPECT_EQ(loudBlocks, 0) << "the strike made while the server was gone sounded on its return";
    EXPECT_TRUE(strikeSounds()) << "silent 2 s after the server came back";
    // ...and ends, with no voice left on.
    bool ended = false;
    for (const auto end = Clock::now() + 5s; !ended && Clock::now() < end;) {
        blocks = 0;
        std::this_thread::sleep_for(200ms);
        ended = blocks == 0;
    }
    EXPECT_TRUE(ended) << "a voice stays on 5 s after the last strike";
    EXPECT_EQ(driver.OutputInfo().driver, "jack");

    const auto closing = Clock::now();
    EXPECT_EQ(driver.Close(h), kMidiNoError);
    EXPECT_LT(Clock::now() - closing, 1s);
    server.Stop();
    std::filesystem::remove_all(dir);
}

} // namespace
