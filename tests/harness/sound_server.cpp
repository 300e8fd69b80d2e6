#include "sound_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Front pair for the programs, rear pair for the control tone.
constexpr const char* kPulseChannelMap = "front-left,front-right,rear-left,rear-right";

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

std::unique_ptr<SoundServer> NewSoundServer(const std::string& name, const std::string& dir, const Environment& base)
{
    if (name == "pulseaudio")
        return std::make_unique<PulseAudioDaemon>(dir, base);
    if (name == "pipewire")
        return std::make_unique<PipeWireServer>(dir, base);
    if (name == "jack")
        return std::make_unique<JackServer>(dir, base);
    return nullptr;
}

// ---- the PulseAudio daemon ------------------------------------------------------------------

PulseAudioDaemon::PulseAudioDaemon(const std::string& dir, const Environment& base) : m_dir(dir), m_env(base)
{
    m_env.Unset("DISPLAY");
    m_env.Set("HOME", dir);
    m_env.Set("XDG_CONFIG_HOME", dir + "/config");
    // Streams keep to the channels they name: a stereo program plays to the front pair only,
    // not to the rear pair the control tone takes. The system's daemon.conf sets nothing else.
    WriteFile(dir + "/daemon.conf", "enable-remixing = no\n");
    m_env.Set("PULSE_CONFIG", dir + "/daemon.conf");
}

void PulseAudioDaemon::Hold(std::chrono::milliseconds time)
{
    Pause();
    std::this_thread::sleep_for(time);
    Resume();
}

bool PulseAudioDaemon::Start(std::string* why)
{
    Stop();
    const std::string log = m_dir + "/pulse.log";
    if (!m_daemon.Start({"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                         "--use-pid-file=no", "-L",
                         "module-native-protocol-unix socket=" + m_dir + "/pulse-native auth-anonymous=1", "-L",
                         std::string("module-null-sink rate=48000 channels=4 channel_map=") + kPulseChannelMap +
                             " sink_name=" + kNullSinkName},
                        Logged(m_env, log))) {
        *why = m_daemon.Error();
        return false;
    }
    Environment client = m_env;
    AddClientEnvironment(client);
    if (!WaitForPulseServer(client, m_daemon, 15s)) {
        *why = "pulseaudio does not answer: " + LogTail(log);
        Stop();
        return false;
    }
    return true;
}

void PulseAudioDaemon::AddClientEnvironment(Environment& env) const
{
    env.Set("PULSE_SERVER", "unix:" + m_dir + "/pulse-native");
}

SinkSource PulseAudioDaemon::Sink() const
{
    return {"unix:" + m_dir + "/pulse-native", std::string(kNullSinkName) + ".monitor", {}, {}};
}

bool PulseAudioDaemon::PrepareClient(const std::string& driver, std::vector<std::string>*, std::string* why) const
{
    // ALSA's default device is PulseAudio's plug-in wherever the daemon runs.
    if (driver == "pulseaudio" || driver == "alsa")
        return true;
    *why = "the PulseAudio daemon is not reached through " + driver;
    return false;
}

// ---- PipeWire --------------------------------------------------------------------------------

std::string PipeWireServer::AlsaPluginDir()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/alsa-lib",
                            "/usr/local/lib/velmiro-tests/pipewire-alsa/usr/lib/x86_64-linux-gnu/alsa-lib"})
        if (fs::exists(std::string(dir) + "/libasound_module_pcm_pipewire.so"))
            return dir;
    return {};
}

PipeWireServer::PipeWireServer(const std::string& dir, const Environment& base)
    : m_dir(dir), m_runtime(base.Get("XDG_RUNTIME_DIR")),
      m_clientConfig(base.Has("XDG_CONFIG_HOME") ? base.Get("XDG_CONFIG_HOME") : dir + "/client-config"), m_env(base)
{
    m_env.Unset("DISPLAY");
    m_env.Unset("PIPEWIRE_REMOTE");
    m_env.Set("HOME", dir + "/home");
    m_env.Set("XDG_CONFIG_HOME", dir + "/config");
    m_env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/bus");
    fs::create_directories(dir + "/home");

    WriteFile(dir + "/config/pipewire/pipewire.conf.d/50-velmiro-sink.conf", std::string(R"(context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = ")") + kNullSinkName + R"("
            node.description = "Velmiro test sink"
            media.class      = Audio/Sink
            audio.position   = [ FL FR RL RR ]
            audio.rate       = 48000
            node.driver      = true
            priority.session = 10000
            priority.driver  = 10000
        }
    }
]
)");
    // A stereo stream plays to the front pair only, whichever way it comes in: pipewire-pulse's
    // streams by the server's settings, pw-jack's and the ALSA plug-in's by their clients', which
    // they read where the desktop's programs keep theirs.
    const std::string noUpmix = "stream.properties = { channelmix.upmix = false }\n";
    WriteFile(dir + "/config/pipewire/pipewire-pulse.conf.d/50-velmiro-no-upmix.conf", noUpmix);
    for (const char* conf : {"client.conf.d", "client-rt.conf.d"})
        WriteFile(m_clientConfig + "/pipewire/" + conf + "/50-velmiro-no-upmix.conf", noUpmix);
    WriteFile(dir + "/bus.conf", "<busconfig><type>session</type><listen>unix:path=" + dir +
                                     "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>\n");
    // ALSA's default device becomes PipeWire's plug-in. It is set by a hook of this file's own,
    // which ALSA runs after the one of PulseAudio's plug-in that would otherwise take the default
    // whenever a PulseAudio server (pipewire-pulse) answers.
    const std::string plugins = AlsaPluginDir();
    if (!plugins.empty()) {
        const std::string conf = fs::path(plugins).parent_path().parent_path().parent_path().string() +
                                 "/share/alsa/alsa.conf.d/50-pipewire.conf";
        WriteFile(m_clientConfig + "/alsa/pipewire-default.conf",
                  "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }\n"
                  "ctl.!default { type pipewire }\n");
        WriteFile(m_clientConfig + "/alsa/asoundrc",
                  "pcm_type.pipewire { lib \"" + plugins + "/libasound_module_pcm_pipewire.so\" }\n" +
                      "ctl_type.pipewire { lib \"" + plugins + "/libasound_module_ctl_pipewire.so\" }\n" +
                      (fs::exists(conf) ? "<" + conf + ">\n" : std::string()) + "@hooks [ { func load files [ \"" +
                      m_clientConfig + "/alsa/pipewire-default.conf\" ] } ]\n");
    }
}

PipeWireServer::~PipeWireServer()
{
    Stop();
    m_bus.End();
}

bool PipeWireServer::StartBus(std::string* why)
{
    if (m_bus.Running())
        return true;
    // The session bus wireplumber needs; it activates no services, so nothing else starts.
    if (!m_bus.Start({"dbus-daemon", "--config-file=" + m_dir + "/bus.conf", "--nofork", "--nopidfile"},
                     Logged(m_env, m_dir + "/dbus.log"))) {
        *why = m_bus.Error();
        return false;
    }
    if (!WaitUntil([&] { return fs::exists(m_dir + "/bus") || !m_bus.Running(); }, 5s) || !m_bus.Running()) {
        *why = "dbus-daemon does not listen: " + LogTail(m_dir + "/dbus.log");
        return false;
    }
    return true;
}

bool PipeWireServer::Start(std::string* why)
{
    Stop();
    if (!StartBus(why))
        return false;
    const std::string log = m_dir + "/pipewire.log";
    if (!m_pipewire.Start({"pipewire"}, Logged(m_env, log))) {
        *why = m_pipewire.Error();
        return false;
    }
    if (!WaitUntil([&] { return fs::exists(m_runtime + "/pipewire-0") || !m_pipewire.Running(); }, 5s) ||
        !m_pipewire.Running()) {
        *why = "pipewire does not listen: " + LogTail(log);
        Stop();
        return false;
    }
    if (!m_wireplumber.Start({"wireplumber"}, Logged(m_env, m_dir + "/wireplumber.log")) ||
        !m_pulse.Start({"pipewire-pulse"}, Logged(m_env, m_dir + "/pipewire-pulse.log"))) {
        *why = "cannot run wireplumber or pipewire-pulse";
        Stop();
        return false;
    }
    // Up once pipewire-pulse answers and wireplumber has made the null sink the default.
    Environment client = m_env;
    AddClientEnvironment(client);
    std::string info;
    const bool ready = WaitUntil(
        [&] {
            if (!m_pipewire.Running() || !m_pulse.Running())
                return true;
            info.clear();
            return RunToEnd({"pactl", "info"}, client, 5s, &info) == 0 &&
                   info.find(std::string("Default Sink: ") + kNullSinkName) != std::string::npos;
        },
        15s);
    if (!ready || !m_pipewire.Running() || !m_pulse.Running()) {
        *why = "PipeWire's null sink does not become the default sink: " + info + LogTail(log) +
               LogTail(m_dir + "/wireplumber.log") + LogTail(m_dir + "/pipewire-pulse.log");
        Stop();
        return false;
    }
    return true;
}

void PipeWireServer::Stop()
{
    m_pulse.End();
    m_wireplumber.End();
    m_pipewire.End();
}

void PipeWireServer::AddClientEnvironment(Environment& env) const
{
    env.Set("PULSE_SERVER", "unix:" + m_runtime + "/pulse/native");
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus");
    // The ALSA configuration above and PipeWire's client settings are found there.
    env.Set("XDG_CONFIG_HOME", m_clientConfig);
    env.Unset("PIPEWIRE_REMOTE");
}

SinkSource PipeWireServer::Sink() const
{
    return {"unix:" + m_runtime + "/pulse/native", std::string(kNullSinkName) + ".monitor", {}, {}};
}

bool PipeWireServer::PrepareClient(const std::string& driver, std::vector<std::string>* prefix, std::string* why) const
{
    if (driver == "pulseaudio" || driver == "pipewire")
        return true;
    if (driver == "jack") {
        // PipeWire's libjack in place of JACK's, as pw-jack puts it first on the library path.
        if (!fs::exists("/usr/bin/pw-jack")) {
            *why = "pw-jack is not installed (scripts/install-deps test)";
            return false;
        }
        prefix->push_back("pw-jack");
        return true;
    }
    if (driver == "alsa") {
        if (AlsaPluginDir().empty()) {
            *why = "PipeWire's ALSA plug-in is not there (scripts/install-deps test unpacks it)";
            return false;
        }
        // Its configuration is in the clients' XDG_CONFIG_HOME (AddClientEnvironment). With no
        // PulseAudio server to answer, PulseAudio's plug-in cannot take ALSA's default: a
        // program that does not reach PipeWire's plug-in fails to open, rather than playing
        // through pipewire-pulse unseen.
        *prefix = {"env", "PULSE_SERVER=unix:" + m_runtime + "/no-server-here"};
        return true;
    }
    *why = "PipeWire is not reached through " + driver;
    return false;
}

// ---- JACK ------------------------------------------------------------------------------------

namespace {

// jackd2 keeps its servers in a table of eight in /dev/shm/jack-shm-registry, and frees a slot
// whose server died only for a server of the same name. Ours have names of their own (the test's
// process id in them), so the slots of those that ended killed (with a test that crashed, or
// past their grace) are freed here, or after a few of them jackd starts no more ("Too many
// servers already active"). The table: a 24-byte header, then { pid_t pid; char name[257]; } in
// 264-byte slots, the name "jack-UID:SERVER:".
void FreeSlotsOfDeadTestServers()
{
    constexpr size_t kHeader = 24, kSlot = 264, kSlots = 8, kName = 257;
    const int fd = ::open("/dev/shm/jack-shm-registry", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string ours = "jack-" + std::to_string(::geteuid()) + ":velmiro";
    for (size_t i = 0; i < kSlots; ++i) {
        const off_t at = kHeader + i * kSlot;
        pid_t pid = 0;
        char slotName[kName] = {};
        if (::pread(fd, &pid, sizeof pid, at) != sizeof pid || pid <= 0 ||
            ::pread(fd, slotName, sizeof slotName, at + 4) != static_cast<ssize_t>(sizeof slotName))
            continue;
        if (std::string(slotName, strnlen(slotName, sizeof slotName)).rfind(ours, 0) != 0 ||
            (::kill(pid, 0) == 0 || errno != ESRCH))
            continue;
        // The name first: a server looking for a free slot takes one whose pid is 0.
        const char none[kName] = {};
        const pid_t free = 0;
        if (::pwrite(fd, none, sizeof none, at + 4) == static_cast<ssize_t>(sizeof none))
            (void)!::pwrite(fd, &free, sizeof free, at);
    }
    ::close(fd);
}

} // namespace

JackServer::JackServer(const std::string& dir, const Environment& base, int rate)
    : m_dir(dir), m_env(base), m_rate(rate)
{
    fs::create_directories(dir);
    m_env.Unset("DISPLAY");
}

bool JackServer::Start(std::string* why)
{
    Stop();
    const std::string log = m_dir + "/jackd.log";
    Environment env = m_env;
    env.Set("JACK_NO_AUDIO_RESERVATION", "1");
    if (!m_jackd.Start({"jackd", "-n", m_env.Get("JACK_DEFAULT_SERVER"), "-d", "dummy", "-r", std::to_string(m_rate),
                        "-p", std::to_string(kPeriod)},
                       Logged(env, log))) {
        *why = m_jackd.Error();
        return false;
    }
    // jack_lsp connects (never starting a server: JACK_NO_START_SERVER) once it is up.
    if (!WaitUntil([&] { return !m_jackd.Running() || RunToEnd({"jack_lsp"}, m_env, 5s) == 0; }, 15s) ||
        !m_jackd.Running()) {
        *why = "jackd does not answer: " + LogTail(log);
        Stop();
        return false;
    }
    return true;
}

void JackServer::Stop()
{
    m_jackd.End();
    const std::string name = m_env.Get("JACK_DEFAULT_SERVER");
    if (name.empty())
        return;
    const std::string uid = std::to_string(::geteuid());
    const std::string semaphores = "jack_sem." + uid + "_" + name + "_";
    const std::string sockets = "jack_" + name + "_" + uid + "_";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(semaphores, 0) == 0 || file.rfind(sockets, 0) == 0)
            fs::remove(entry.path(), error);
    }
    FreeSlotsOfDeadTestServers();
}

SinkSource JackServer::Sink() const
{
    return {{}, {}, m_env.Get("JACK_DEFAULT_SERVER"), {}};
}

bool JackServer::PrepareClient(const std::string& driver, std::vector<std::string>*, std::string* why) const
{
    if (driver == "jack")
        return true;
    *why = "a JACK server is not reached through " + driver;
    return false;
}
