#include "audio_driver_probe.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audio/audio_drivers.h"
#include "devices/device_list.h"

// Shared with the rounds' threads, which may outlive the probe: a try that never returns keeps
// its thread, and that thread this state, until the process ends.
struct AudioDriverProbe::State {
    mutable std::mutex mutex;
    std::condition_variable answered;
    bool running = false;
    bool ended = false;      // the probe is gone: rounds report to no one
    bool anyRoundEnded = false;
    std::vector<std::string> playable;
    // A driver's try under way, and whether it plays, once it has answered.
    struct Try {
        bool answered = false;
        bool plays = false;
    };
    std::map<std::string, std::shared_ptr<Try>> tries;
};

AudioDriverProbe::AudioDriverProbe() : m_state(std::make_shared<State>()) {}

AudioDriverProbe::~AudioDriverProbe()
{
    std::lock_guard lock(m_state->mutex);
    m_state->ended = true;
}

void AudioDriverProbe::Refresh(const std::string& playing, std::function<void()> done)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->running)
            return;
        m_state->running = true;
    }
    std::thread([state = m_state, playing, done = std::move(done)] {
        pthread_setname_np(pthread_self(), "velmiro-probe");
        std::vector<std::string> playable;
        for (const AudioDriver& driver : AudioDrivers()) {
            const std::string name(driver.name);
            if (!driver.automatic || name == playing)
                continue;
            std::unique_lock lock(state->mutex);
            std::shared_ptr<State::Try>& t = state->tries[name];
            if (t && !t->answered)
                continue; // its last try has not come back: it does not answer
            t = std::make_shared<State::Try>();
            std::thread([state, name, t] {
                const bool plays = AudioDriverProblem(name).empty();
                std::lock_guard lock(state->mutex);
                t->plays = plays;
                t->answered = true;
                state->answered.notify_all();
            }).detach();
            const std::shared_ptr<State::Try> mine = t;
            state->answered.wait_for(lock, std::chrono::milliseconds(kAnswerMs), [&] { return mine->answered; });
            if (mine->answered && mine->plays)
                playable.push_back(name);
        }
        bool ended = false;
        {
            std::lock_guard lock(state->mutex);
            state->playable = std::move(playable);
            state->running = false;
            state->anyRoundEnded = true;
            ended = state->ended;
        }
        state->answered.notify_all();
        if (done && !ended)
            done();
    }).detach();
}

std::vector<std::string> AudioDriverProbe::Playable() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->playable;
}

bool AudioDriverProbe::WaitForFirstRound(int ms) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->answered.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_state->anyRoundEnded; });
}

bool AudioDriverProbe::Running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}
