#include "sound_server.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool WaitForPulseServer(const Environment& client, Process& server, std::chrono::milliseconds timeout)
{
    return WaitUntil(
               [&] {
                   return !server.Running() || RunToEnd({"pactl", "info"}, client) == 0;
               },
               timeout) &&
           server.Running();
}

PulseAudioDaemon::PulseAudioDaemon(const std::string& dir, const Environment& base) : m_dir(dir), m_env(base)
{
    std::filesystem::create_directories(dir + "/config");
    m_env.Unset("DISPLAY");
    m_env.Set("HOME", dir);
    m_env.Set("XDG_CONFIG_HOME", dir + "/config");
}

bool PulseAudioDaemon::Start(std::string* why)
{
    Stop();
    const std::string log = m_dir + "/pulse.log";
    Process::Options options;
    options.env = m_env;
    options.out = Redirect::File(log);
    options.err = Redirect::File(log);
    if (!m_daemon.Start({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                         "--use-pid-file=no", "-L",
                         "module-native-protocol-unix socket=" + m_dir + "/pulse-native auth-anonymous=1", "-L",
                         std::string("module-null-sink rate=48000 sink_name=") + kNullSinkName},
                        options)) {
        *why = m_daemon.Error();
        return false;
    }
    Environment client = m_env;
    AddClientEnvironment(client);
    if (!WaitForPulseServer(client, m_daemon, 15s)) {
        *why = "pulseaudio does not answer: " + ReadFile(log);
        Stop();
        return false;
    }
    return true;
}

void PulseAudioDaemon::AddClientEnvironment(Environment& env) const
{
    env.Set("PULSE_SERVER", PulseServer());
}

std::string PulseAudioDaemon::Monitor() const
{
    return std::string(kNullSinkName) + ".monitor";
}
