// How an output gets its device back once it went away (a sound server restarted, a card
// unplugged), the same for every output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One line when it goes, a try at once and then one every kRetrySeconds, and one line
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
    // Tries `connect` (called without the lock) until it brings the device back, waiting as
    // WaitForNextTry does before each try; false when stopped first.
    template <class Stopped, class Connect>
    bool TryUntilBack(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, Stopped stopped,
                      Connect connect)
    {
        while (WaitForNextTry(lock, wakeUp, stopped)) {
            lock.unlock();
            const bool back = connect();
            lock.lock();
            if (back)
                return true;
            TryFailed();
        }
        return false;
    }
    // Tries that failed in this outage; 0 when the first try brought the device back.
    unsigned FailedTries() const { return m_failedTries; }
    // The device plays again; says so.
    void Back();

private:
    std::function<void(const std::string&)> m_log;
    bool m_away = false;
    unsigned m_failedTries = 0;
};

// Ends the thread that reconnects: `stop` set under `mutex`, `wakeUp` told, the thread joined.
inline void StopWatcher(std::mutex& mutex, bool& stop, std::condition_variable& wakeUp, std::thread& watcher)
{
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wakeUp.notify_all();
    if (watcher.joinable())
        watcher.join();
}
