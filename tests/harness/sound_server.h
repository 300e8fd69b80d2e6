// The sound servers a private desktop runs: each a set of processes of ours with a null sink,
// its own runtime folder and address, started and ended by process id. A server can go away
// and come back on the same address, as when a desktop restarts it.
#pragma once

#include <memory>
#include <string>

#include "process.h"

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // "pulseaudio", ...: what the server is, for messages and file names.
    virtual std::string Name() const = 0;
    // Up and answering; false with the reason otherwise. Starts again after Stop.
    virtual bool Start(std::string* why) = 0;
    virtual void Stop() = 0;
    // What a client needs to find this server and nothing else.
    virtual void AddClientEnvironment(Environment& env) const = 0;
    // Its PulseAudio-protocol address and the monitor of the sink everything plays to, which a
    // SinkCapture records.
    virtual std::string PulseServer() const = 0;
    virtual std::string Monitor() const = 0;
};

// The PulseAudio daemon as a user runs it (here as root in user mode), loading only the native
// protocol, with anonymous clients, and a null sink as its only sink.
class PulseAudioDaemon : public SoundServer {
public:
    // `dir` is a private folder for its socket, home and log; `base` the environment it starts in.
    PulseAudioDaemon(const std::string& dir, const Environment& base);
    ~PulseAudioDaemon() override { Stop(); }

    std::string Name() const override { return "pulseaudio"; }
    bool Start(std::string* why) override;
    void Stop() override { m_daemon.End(); }
    void AddClientEnvironment(Environment& env) const override;
    std::string PulseServer() const override { return "unix:" + m_dir + "/pulse-native"; }
    std::string Monitor() const override;

private:
    std::string m_dir;
    Environment m_env;
    Process m_daemon;
};

// The name of the null sink every server of ours plays to.
inline constexpr const char* kNullSinkName = "velmiro_sink";

// Checks that a PulseAudio-protocol server answers: `pactl info`, until it does or the timeout passes.
bool WaitForPulseServer(const Environment& client, Process& server, std::chrono::milliseconds timeout);
