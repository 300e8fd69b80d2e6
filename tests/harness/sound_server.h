// The sound servers a private desktop runs: each a set of processes of ours with a null sink,
// its own runtime folder and address, started and ended by process id. A server can go away
// and come back on the same address, as when a desktop restarts it.
//
// The null sink of the PulseAudio daemon and of PipeWire has four channels: programs play to
// the front pair, and a control tone from a client of the harness's own may play to the rear
// pair, so that a gap the server makes in every stream is told apart from one a program makes
// in its own.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

// How a capture records what a server's sink plays.
struct SinkSource {
    // PulseAudio protocol: the server's address and its sink's monitor, which has a front and a
    // rear pair.
    std::string pulseServer, monitor;
    // Otherwise JACK: the server's name; the capture listens to every client's output ports.
    std::string jackServer;
    // Otherwise PipeWire's own protocol: the sink's node name; the capture takes its front pair.
    std::string pipewireSink;
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // "pulseaudio", "pipewire", "jack": what the server is, for messages and file names.
    virtual std::string Name() const = 0;
    // Up and answering; false with the reason otherwise. Starts again after Stop.
    virtual bool Start(std::string* why) = 0;
    virtual void Stop() = 0;
    // What a client needs to find this server and nothing else.
    virtual void AddClientEnvironment(Environment& env) const = 0;
    virtual SinkSource Sink() const = 0;
    // How a program is started to reach this server through an audio driver of velmiro's
    // ("pulseaudio", "jack", "alsa"): words before its command line (pw-jack, env). False when
    // this server cannot be reached that way here, with the reason.
    virtual bool PrepareClient(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const = 0;
};

// The PulseAudio daemon as a user runs it (here as root in user mode), loading only the native
// protocol, with anonymous clients, and the null sink as its only sink. Its ALSA plug-in (the
// system's default ALSA device) reaches it too.
class PulseAudioDaemon : public SoundServer {
public:
    // `dir` is a private folder for its socket, home and log; `base` the environment it starts in.
    PulseAudioDaemon(const std::string& dir, const Environment& base);
    ~PulseAudioDaemon() override { Stop(); }

    std::string Name() const override { return "pulseaudio"; }
    bool Start(std::string* why) override;
    void Stop() override { m_daemon.End(); }
    // Stopped for a while and then let run on, as a busy machine holds a server up.
    void Hold(std::chrono::milliseconds time);
    // The same in two steps: stopped by the time Pause returns, until Resume.
    void Pause() { m_daemon.Signal(SIGSTOP); }
    void Resume() { m_daemon.Signal(SIGCONT); }
    void AddClientEnvironment(Environment& env) const override;
    SinkSource Sink() const override;
    bool PrepareClient(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const override;

private:
    std::string m_dir;
    Environment m_env;
    Process m_daemon;
};

// PipeWire as current desktops run it: pipewire, then wireplumber and pipewire-pulse once its
// socket is there, with a session bus of their own (a private dbus-daemon that activates no
// services) and the null sink (support.null-audio-sink, on its own timer) as the default sink.
// Programs reach it through pipewire-pulse, pw-jack (PipeWire's libjack) and pipewire-alsa's
// plug-in, which the harness points ALSA at where install-deps unpacked it. The bus stays
// across a restart, as a desktop's does.
class PipeWireServer : public SoundServer {
public:
    // `dir` is a private folder for its configuration, homes and logs; the runtime folder is the
    // desktop's (XDG_RUNTIME_DIR of `base`), where clients look for the server, and the clients'
    // settings for it go to the desktop's XDG_CONFIG_HOME.
    PipeWireServer(const std::string& dir, const Environment& base);
    ~PipeWireServer() override;

    std::string Name() const override { return "pipewire"; }
    bool Start(std::string* why) override;
    void Stop() override;
    void AddClientEnvironment(Environment& env) const override;
    SinkSource Sink() const override;
    bool PrepareClient(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const override;

    // Where pipewire-alsa's plug-in is found: the system's, or the one install-deps unpacked.
    static std::string AlsaPluginDir();

private:
    bool StartBus(std::string* why);

    std::string m_dir, m_runtime, m_clientConfig;
    Environment m_env;
    Process m_bus, m_pipewire, m_wireplumber, m_pulse;
};

// A JACK server (jackd) on the dummy driver, under the desktop's own server name
// (JACK_DEFAULT_SERVER), so that no client of ours meets another JACK server on the machine.
class JackServer : public SoundServer {
public:
    // `rate`: the server's sample rate (a desktop's JACK may run at 44.1 kHz).
    JackServer(const std::string& dir, const Environment& base, int rate = 48000);
    ~JackServer() override { Stop(); }

    std::string Name() const override { return "jack"; }
    bool Start(std::string* why) override;
    // Ends jackd and takes away what it leaves in /dev/shm: a semaphore for each client it had
    // and its sockets, which jackd2 leaves there even when it ends as asked.
    void Stop() override;
    void AddClientEnvironment(Environment&) const override {}
    SinkSource Sink() const override;
    bool PrepareClient(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const override;

    // The dummy driver's period: the server wakes its clients every 128 frames.
    static constexpr int kPeriod = 128;

private:
    std::string m_dir;
    Environment m_env;
    int m_rate;
    Process m_jackd;
};

// The name of the null sink every server of ours plays to.
inline constexpr const char* kNullSinkName = "velmiro_sink";

// A sound server of this name ("pulseaudio", "pipewire", "jack"), or null for an unknown one.
std::unique_ptr<SoundServer> NewSoundServer(const std::string& name, const std::string& dir, const Environment& base);

// Checks that a PulseAudio-protocol server answers: `pactl info`, until it does or the timeout
// passes; false as soon as `server` has ended.
bool WaitForPulseServer(const Environment& client, Process& server, std::chrono::milliseconds timeout);
