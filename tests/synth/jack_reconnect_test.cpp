// The JACK output against a real JACK server (its dummy driver: no sound card needed) that
// quits under it and comes back, as a desktop's sound server does when restarted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "child_process.h"
#include "core/midi_messages.h"
#include "midi/synth/synth_driver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A JACK server of our own, under a name no other test or user shares.
class JackServer {
public:
    explicit JackServer(std::string name) : m_name(std::move(name)) {}

    // True once the server answers.
    bool Start()
    {
        if (!m_process.Start({"jackd", "-n", m_name, "-d", "dummy", "-r", "48000", "-p", "256"}))
            return false;
        const std::string probe = "jack_wait -s " + m_name + " -c 2>/dev/null | grep -qx running";
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (std::system(probe.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void Stop() { m_process.End(); }

private:
    std::string m_name;
    ChildProcess m_process;
};

TEST(JackOutput, AServerThatComesBackPlaysAgainWithin2s)
{
    if (std::system("command -v jackd >/dev/null 2>&1 && command -v jack_wait >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs jackd and jack_wait (package jackd2)";
    const std::string name = "velmiro_test_" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    JackServer server(name);
    if (!server.Start())
        GTEST_SKIP() << "jackd -d dummy does not start on this machine";

    std::atomic<int> loudBlocks{0};
    SynthOptions options;
    options.audioDriver = "jack";
    options.renderProbe = [&](const float* left, const float* right, unsigned frames, unsigned) {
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

    ASSERT_TRUE(server.Start()) << "jackd -d dummy does not start again";
    std::this_thread::sleep_for(2s);
    // What was struck while the server was gone does not linger into the first blocks.
    EXPECT_TRUE(strikeSounds()) << "silent 2 s after the server came back";
    EXPECT_EQ(driver.OutputInfo().driver, "jack");

    const auto closing = Clock::now();
    EXPECT_EQ(driver.Close(h), kMidiNoError);
    EXPECT_LT(Clock::now() - closing, 1s);
}

} // namespace
