// Which of the automatic audio drivers can play now, found on threads of their own: trying one
// opens a connection to its sound server or device, which may be slow to answer, or never answer
// (a server stopped, or hung), and the window's thread never waits for that. The window's menu
// shows what the last round found, at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AudioDriverProbe {
public:
    // How long a round waits for one driver's answer; one that has not answered by then counts
    // as not playing, and is not tried again until it has.
    static constexpr int kAnswerMs = 1500;

    AudioDriverProbe();
    ~AudioDriverProbe();
    AudioDriverProbe(const AudioDriverProbe&) = delete;
    AudioDriverProbe& operator=(const AudioDriverProbe&) = delete;

    // Tries every automatic driver but `playing` (the playing output may hold its device), unless
    // a round still runs; `done`, if given, is called on the round's thread when it ends.
    void Refresh(const std::string& playing, std::function<void()> done = nullptr);
    // The drivers the last round to end found playable, in the table's order; none before it.
    std::vector<std::string> Playable() const;
    // A round runs now.
    bool Running() const;
    // Waits up to `ms` for a round to end where none has yet; true once one has.
    bool WaitForFirstRound(int ms) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
