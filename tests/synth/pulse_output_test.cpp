// The PulseAudio output against a private PulseAudio daemon (the test harness's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "audio/audio_drivers.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Plays nothing; the output still runs its threads.
class QuietSource : public AudioSource {
public:
    bool Render(float* left, float* right, unsigned frames, unsigned step) override
    {
        for (unsigned i = 0; i < frames; ++i)
            left[i * step] = right[i * step] = 0;
        return false;
    }
    bool Silent() override { return true; }
};

// This process's threads: id and name.
std::map<pid_t, std::string> Threads()
{
    std::map<pid_t, std::string> threads;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads[static_cast<pid_t>(std::stol(task.path().filename().string()))] = name;
    }
    return threads;
}

// This process's clients find `daemon` and no other server.
void UseServer(const PulseAudioDaemon& daemon)
{
    Environment client;
    daemon.AddClientEnvironment(client);
    for (const std::string& entry : client.Entries()) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

// Each test on a private PulseAudio daemon, the only server this process's clients find.
class PulseOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velmiro-pulse-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        m_daemon = std::make_unique<PulseAudioDaemon>(m_dir.string(), Environment::System());
        ASSERT_TRUE(m_daemon->Start(&why)) << why;
        UseServer(*m_daemon);
    }
    void TearDown() override
    {
        ::unsetenv("PULSE_SERVER");
        m_daemon.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    PulseAudioDaemon& Daemon() { return *m_daemon; }

    std::string why;

private:
    fs::path m_dir;
    std::unique_ptr<PulseAudioDaemon> m_daemon;
};

// A stream's audio passes through two threads of ours: the render thread, and the main loop's,
// which sends what it writes and takes the server's requests. Under load, one left at normal
// priority behind a real-time render thread is what makes the stream run dry.
TEST_F(PulseOutput, EveryThreadItStartsRunsAsTheRenderThreadDoes)
{
    const std::map<pid_t, std::string> before = Threads();
    std::unique_ptr<AudioOutput> output = FindAudioDriver("pulseaudio")->create();
    QuietSource source;
    ASSERT_TRUE(output->Open(AudioRequest{}, &why)) << why;
    ASSERT_TRUE(output->Start(source, &why)) << why;

    // The render thread asks for its scheduling before it names itself.
    pid_t render = 0;
    for (auto end = std::chrono::steady_clock::now() + 5s; !render && std::chrono::steady_clock::now() < end;) {
        for (const auto& [tid, name] : Threads())
            if (name == "velmiro-audio")
                render = tid;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(render, 0) << "no render thread";
    const int policy = ::sched_getscheduler(render);
    std::map<pid_t, std::pair<std::string, int>> started;
    for (const auto& [tid, name] : Threads())
        if (!before.count(tid))
            started[tid] = {name, ::sched_getscheduler(tid)};
    output->Stop();

    if (policy == SCHED_OTHER)
        GTEST_SKIP() << "the system grants no real-time scheduling here";
    EXPECT_GE(started.size(), 2u);
    for (const auto& [tid, thread] : started)
        EXPECT_EQ(thread.second, policy) << "thread " << tid << " (" << thread.first << ")";
}

// A server that has stopped (held with SIGSTOP: it takes the connection, and never answers) does
// not hold the output's open for good: it gives up with its reason, and so whatever waits on it
// (the start, the menu's look for audio outputs) goes on.
TEST_F(PulseOutput, AServerThatDoesNotAnswerIsGivenUpOn)
{
    Daemon().Pause();
    std::thread resume([&] {
        std::this_thread::sleep_for(5s);
        Daemon().Resume();
    });
    std::unique_ptr<AudioOutput> output = FindAudioDriver("pulseaudio")->create();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(output->Open(AudioRequest{}, &why));
    const auto took = std::chrono::steady_clock::now() - start;
    output->Stop();
    resume.join();
    EXPECT_EQ(why, "the PulseAudio server does not answer");
    EXPECT_LT(took, 6s) << "the open waited for the held server";
}

} // namespace
