// The JACK and ALSA outputs against a private PipeWire server that quits under them and comes
// back, as a desktop's does when restarted: PipeWire's JACK library (pw-jack) and its ALSA
// plug-in (pipewire-alsa). What the outputs play is heard at the server's null sink, through
// its monitor ports. Runs where pw-jack started the test program, so that libjack is
// PipeWire's; skipped elsewhere.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include "child_process.h"
#include "core/midi_messages.h"
#include "midi/synth/synth_driver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool Wait(const std::function<bool()>& done, Clock::duration limit)
{
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return done();
}

bool LibJackIsPipeWires()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&jack_client_open), &info) && info.dli_fname &&
           std::string(info.dli_fname).find("pipewire") != std::string::npos;
}

// The ALSA plug-in: installed, or unpacked beside a PulseAudio it conflicts with (install-deps).
std::string PipeWireAlsaPlugin()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/alsa-lib",
                            "/usr/local/lib/velmiro-tests/pipewire-alsa/usr/lib/x86_64-linux-gnu/alsa-lib"}) {
        const std::string plugin = std::string(dir) + "/libasound_module_pcm_pipewire.so";
        if (fs::exists(plugin))
            return plugin;
    }
    return {};
}

// pipewire with a timer-driven null sink as the default sink, and wireplumber to link streams
// to it, on a private runtime folder and session bus. This process becomes their client: the
// environment and ALSA's configuration point here.
class PipeWireServer {
public:
    explicit PipeWireServer(const std::string& alsaPlugin)
        : m_dir(fs::temp_directory_path() / ("velmiro-pipewire-" + std::to_string(::getpid())))
    {
        for (const char* sub : {"run", "home", "config/pipewire/pipewire.conf.d"})
            fs::create_directories(m_dir / sub);
        fs::permissions(m_dir / "run", fs::perms::owner_all);
        std::ofstream(m_dir / "config/pipewire/pipewire.conf.d/null-sink.conf") << R"(context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = velmiro-null media.class = Audio/Sink
             audio.position = [ FL FR ] priority.session = 10000 node.driver = true } }
])";
        std::ofstream(m_dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:path=" +
                                                 (m_dir / "bus").string() +
                                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                                 "<allow own=\"*\"/></policy>"
                                                 "</busconfig>";
        if (!alsaPlugin.empty())
            std::ofstream(m_dir / "home/.asoundrc") << "pcm_type.pipewire { lib \"" << alsaPlugin << "\" }\n"
                                                    << "pcm.!default { type pipewire playback_node \"-1\" }\n";
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "bus").string()).c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        ::unsetenv("JACK_DEFAULT_SERVER");
        // wireplumber needs a session bus; this one starts no services of its own.
        m_bus.Start({"dbus-daemon", "--config-file=" + (m_dir / "bus.conf").string(), "--nofork", "--nopidfile"});
        Wait([&] { return fs::exists(m_dir / "bus"); }, 5s);
    }
    ~PipeWireServer()
    {
        Stop();
        m_bus.End();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // True once the null sink takes clients.
    bool Start()
    {
        const std::string log = (m_dir / "pipewire.log").string();
        if (!m_pipewire.Start({"pipewire"}, log))
            return false;
        if (!Wait([&] { return fs::exists(m_dir / "run/pipewire-0"); }, 5s) ||
            !m_wireplumber.Start({"wireplumber"}, log))
            return false;
        return Wait([] { return std::system("pw-cli ls Node 2>/dev/null | grep -q velmiro-null") == 0; }, 5s);
    }

    void Stop()
    {
        m_wireplumber.End();
        m_pipewire.End();
    }

private:
    fs::path m_dir;
    ChildProcess m_bus, m_pipewire, m_wireplumber;
};

// A JACK client on the server that listens to the null sink's monitor: what every output played.
class SinkMonitor {
public:
    ~SinkMonitor() { Close(); }

    bool Open()
    {
        jack_status_t status{};
        m_client = jack_client_open("velmiro-test-monitor", JackNoStartServer, &status);
        if (!m_client)
            return false;
        m_in[0] = jack_port_register(m_client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_in[1] = jack_port_register(m_client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &SinkMonitor::Process, this);
        // The sink's ports come a moment after the sink: once the session manager has set it up.
        return m_in[0] && m_in[1] && jack_activate(m_client) == 0 &&
               Wait([&] { return jack_port_by_name(m_client, "velmiro-null:monitor_FR") != nullptr; }, 5s) &&
               jack_connect(m_client, "velmiro-null:monitor_FL", jack_port_name(m_in[0])) == 0 &&
               jack_connect(m_client, "velmiro-null:monitor_FR", jack_port_name(m_in[1])) == 0;
    }

    void Close()
    {
        if (m_client)
            jack_client_close(m_client);
        m_client = nullptr;
    }

    // Sound reaches the sink within the time given.
    bool Hears(Clock::duration within)
    {
        m_loud = 0;
        return Wait([&] { return m_loud.load() > 0; }, within);
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* monitor = static_cast<SinkMonitor*>(self);
        for (jack_port_t* port : monitor->m_in) {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                if (std::fabs(samples[i]) > 1e-3f) {
                    ++monitor->m_loud;
                    return 0;
                }
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_in[2] = {nullptr, nullptr};
    std::atomic<int> m_loud{0};
};

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Percent of a core the whole test process spends over the span, the outputs' threads included.
double CpuPercentOver(Clock::duration span)
{
    const double before = CpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    return 100 * (CpuSeconds() - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The server restarts under a playing output: strikes are silent while it is gone, the output
// costs next to nothing meanwhile (it tries again every half second, it does not spin), it
// plays again by itself once the server is back, and closing it never waits on the server.
TEST(PipeWireRestart, EachWayPlaysAgainWithoutSpinningAndClosesAtOnce)
{
    if (!LibJackIsPipeWires())
        GTEST_SKIP() << "runs under pw-jack (its own CTest entry), where libjack is PipeWire's";
    const std::string alsaPlugin = PipeWireAlsaPlugin();
    PipeWireServer server(alsaPlugin);
    ASSERT_TRUE(server.Start()) << "a private PipeWire does not start (packages pipewire, wireplumber)";

    for (const char* way : {"jack", "alsa"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "alsa" && alsaPlugin.empty()) {
            ADD_FAILURE() << "no pipewire-alsa plug-in (scripts/install-deps unpacks one)";
            continue;
        }
        SynthOptions options;
        options.audioDriver = way;
        options.verbose = true; // what the output says of the server going and coming, should this fail
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        ASSERT_EQ(driver.Open(&h, 0), kMidiNoError) << driver.DescribeError(kMidiNoAudioOutput);
        SinkMonitor monitor;
        ASSERT_TRUE(monitor.Open());
        auto strikeIsHeard = [&] {
            driver.ShortMsg(h, PanMessage(kPanLeft));
            driver.ShortMsg(h, DrumNoteOn(127));
            return monitor.Hears(1s);
        };
        EXPECT_TRUE(strikeIsHeard()) << "silent before the restart";

        monitor.Close();
        server.Stop();
        std::this_thread::sleep_for(100ms);
        driver.ShortMsg(h, DrumNoteOn(127));
        const double awayCpu = CpuPercentOver(1500ms);
        EXPECT_LT(awayCpu, 20.0) << "% of a core while the server is gone";

        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(monitor.Open());
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(strikeIsHeard()) << "silent 1.5 s after the server came back";
        std::this_thread::sleep_for(500ms);
        const double backCpu = CpuPercentOver(1s);
        EXPECT_LT(backCpu, 20.0) << "% of a core once the server is back";

        // Gone again, for good this time: closing must not wait on it.
        monitor.Close();
        server.Stop();
        driver.ShortMsg(h, DrumNoteOn(127));
        std::this_thread::sleep_for(200ms);
        const auto closing = Clock::now();
        EXPECT_EQ(driver.Close(h), kMidiNoError);
        EXPECT_LT(Clock::now() - closing, 1s);
        ASSERT_TRUE(server.Start());
    }
}

} // namespace
