// The JACK output against a real JACK server (its dummy driver: no sound card needed): one that
// quits under it and comes back, as a desktop's sound server does when restarted; a close that
// libjack never returns from; and a server at another rate than the 48 kHz the synthesizer is
// first made at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <unistd.h>

#include "core/midi_messages.h"
#include "libs/jack_library.h"
#include "sound_server.h"
#include "synth/synth_driver.h"
#include "synth/synth_engine.h"

// jackd2's libjack can block for good in jack_client_close on a client whose server died, a
// few times in a hundred. A close of the test's own stands in for it in the program's table of
// JACK's functions: while closes are held it blocks until they are let go, then calls libjack's.
namespace held_close {
std::mutex mutex;
std::condition_variable changed;
bool holding = false;
int held = 0;     // closes that came while holding
int finished = 0; // closes that came while holding and have returned since
} // namespace held_close

decltype(&jack_client_close) g_libjackClose = nullptr;

int HeldClose(jack_client_t* client)
{
    using namespace held_close;
    const auto libjack = g_libjackClose;
    bool wasHeld = false;
    {
        std::unique_lock lock(mutex);
        if (holding) {
            wasHeld = true;
            ++held;
            changed.notify_all();
            changed.wait(lock, [] { return !holding; });
        }
    }
    const int result = libjack(client);
    if (wasHeld) {
        std::lock_guard lock(mutex);
        ++finished;
        changed.notify_all();
    }
    return result;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server of our own, under a name no other test or user shares; false (and a skip) where
// jackd cannot run.
bool StartJackServer(std::unique_ptr<JackServer>* server, std::string* dir, std::string* why, int rate = 48000)
{
    if (std::system("command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1") != 0) {
        *why = "needs jackd and jack_lsp (package jackd2)";
        return false;
    }
    const std::string name = "velmiro_test_" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    *dir = ::testing::TempDir() + name;
    *server = std::make_unique<JackServer>(*dir, Environment::System(), rate);
    if (!(*server)->Start(why)) {
        *why = "jackd -d dummy does not start on this machine: " + *why;
        return false;
    }
    return true;
}

TEST(JackOutput, AServerThatComesBackPlaysAgainWithin2s)
{
    std::unique_ptr<JackServer> jackd;
    std::string dir, why;
    if (!StartJackServer(&jackd, &dir, &why))
        GTEST_SKIP() << why;
    JackServer& server = *jackd;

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

// Closing the output returns whatever libjack does: the close of the client, where it blocks
// for good, is left to a thread of its own. Held in the watcher, which closes the dead client
// once the server quits, or in the output's own close while the server still runs.
class JackCloseThatNeverReturns : public ::testing::TestWithParam<bool> {};

TEST_P(JackCloseThatNeverReturns, StillLetsTheOutputClose)
{
    const bool serverQuitsFirst = GetParam();
    std::unique_ptr<JackServer> server;
    std::string dir, why;
    if (!StartJackServer(&server, &dir, &why))
        GTEST_SKIP() << why;
    SynthOptions options;
    options.audioDriver = "jack";
    options.verbose = true; // why the output did not open, should it not
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    driver.ShortMsg(h, DrumNoteOn(127));

    // The program's own calls of jack_client_close come here.
    ASSERT_TRUE(LoadJack());
    if (!g_libjackClose) {
        g_libjackClose = Jack().jack_client_close;
        JackStandIns().jack_client_close = &HeldClose;
    }
    std::unique_lock lock(held_close::mutex);
    held_close::holding = true;
    held_close::held = held_close::finished = 0;
    if (serverQuitsFirst) {
        lock.unlock();
        server->Stop();
        lock.lock();
        if (!held_close::changed.wait_for(lock, 10s, [] { return held_close::held == 1; })) {
            // Let go, so that the output's own close (here, or as the driver goes) returns.
            held_close::holding = false;
            lock.unlock();
            held_close::changed.notify_all();
            FAIL() << "the output did not close its client once the server quit";
        }
    }
    lock.unlock();
    auto closing = std::async(std::launch::async, [&] { return driver.Close(h); });
    // Generous: this guards against a wait for good, it times nothing.
    const bool closed = closing.wait_for(10s) == std::future_status::ready;
    lock.lock();
    const int held = held_close::held;
    held_close::holding = false;
    held_close::changed.notify_all();
    EXPECT_TRUE(closed) << "closing the output waited on a close that libjack never returned from";
    EXPECT_EQ(held, 1);
    // The thread left behind finishes once let go, touching nothing that is gone (the sanitizer
    // build would tell).
    EXPECT_TRUE(held_close::changed.wait_for(lock, 10s, [] { return held_close::finished == held_close::held; }));
    lock.unlock();
    EXPECT_EQ(closing.get(), kMidiNoError);
    server->Stop();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(JackOutput, JackCloseThatNeverReturns, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheWatcherOnceTheServerQuit" : "InTheOutputsOwnClose";
                         });

// From the first sample above the noise floor to the last, in frames.
size_t StrikeSpan(const std::vector<float>& samples)
{
    const auto loud = [](float v) { return v > 1e-3f || v < -1e-3f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return static_cast<size_t>(samples.rend() - last - (first - samples.begin()));
}

// The strike rendered offline from the same font at `rate`, left channel.
std::vector<float> OfflineStrike(const std::string& soundFont, double rate)
{
    std::string error;
    const std::unique_ptr<SynthEngine> engine = SynthEngine::Create(soundFont, rate, &error);
    EXPECT_TRUE(engine) << error;
    std::vector<float> left;
    if (!engine)
        return left;
    engine->Send(PanMessage(kPanLeft));
    engine->Send(DrumNoteOn(127));
    float l[64], r[64];
    for (int block = 0; block < 10 * 48000 / 64 && engine->ActiveVoices() > 0; ++block) {
        engine->Render(l, r, 64, 1);
        left.insert(left.end(), l, l + 64);
    }
    return left;
}

// The synthesizer is made at 48 kHz while the output connects; on a server at another rate it
// is made again at that rate, or every strike would play slow and low.
TEST(JackOutput, PlaysAtTheServersRate)
{
    std::unique_ptr<JackServer> server;
    std::string dir, why;
    if (!StartJackServer(&server, &dir, &why, 44100))
        GTEST_SKIP() << why;

    std::mutex recording;
    std::vector<float> live;
    SynthOptions options;
    options.audioDriver = "jack";
    options.renderProbe = [&](const float* left, const float*, unsigned frames, unsigned step) {
        std::lock_guard lock(recording);
        for (unsigned i = 0; i < frames; ++i)
            live.push_back(left[i * step]);
    };
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    ASSERT_EQ(driver.Open(&h, 0), kMidiNoError);
    EXPECT_EQ(driver.OutputInfo().rate, 44100u);
    const std::string soundFont = driver.SoundFontPath();
    driver.ShortMsg(h, PanMessage(kPanLeft));
    driver.ShortMsg(h, DrumNoteOn(127));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(driver.Close(h), kMidiNoError);
    server->Stop();
    std::filesystem::remove_all(dir);

    const size_t atServerRate = StrikeSpan(OfflineStrike(soundFont, 44100));
    const size_t at48k = StrikeSpan(OfflineStrike(soundFont, 48000));
    std::lock_guard lock(recording);
    ASSERT_GT(atServerRate, 0u);
    // The two rates tell apart: a sample's length in frames follows the rate.
    ASSERT_GT(at48k, atServerRate * 105 / 100);
    EXPECT_NEAR(static_cast<double>(StrikeSpan(live)), static_cast<double>(atServerRate), atServerRate * 0.02);
}

} // namespace
