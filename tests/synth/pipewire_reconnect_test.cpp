// The PipeWire, JACK and ALSA outputs against a private PipeWire server that quits under them and
// comes back, as a desktop's does when restarted: PipeWire's own protocol, its JACK library
// (pw-jack) and its ALSA plug-in (pipewire-alsa). What the outputs play is heard at the server's null sink, through the
// harness's capture of its monitor. Runs where pw-jack started the test program, so that libjack
// is PipeWire's; skipped elsewhere.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "audio/audio_drivers.h"
#include "core/midi_messages.h"
#include "process.h"
#include "sink_capture.h"
#include "sound_server.h"
#include "synth/synth_driver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool LibJackIsPipeWires()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&jack_client_open), &info) && info.dli_fname &&
           std::string(info.dli_fname).find("pipewire") != std::string::npos;
}

// "NAME=value" into this process's environment.
void SetEnvironment(const std::string& entry)
{
    const size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
}

// PipeWire (the test harness's), and this process its client: the environment that finds it.
class PrivatePipeWire {
public:
    PrivatePipeWire() : m_dir(fs::temp_directory_path() / ("velmiro-pipewire-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_dir / "run");
        fs::permissions(m_dir / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        ::unsetenv("JACK_DEFAULT_SERVER");
        m_server = std::make_unique<PipeWireServer>((m_dir / "server").string(), Environment::System());
        Environment client;
        m_server->AddClientEnvironment(client);
        for (const std::string& entry : client.Entries())
            SetEnvironment(entry);
    }
    ~PrivatePipeWire()
    {
        m_server.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    PipeWireServer& Server() { return *m_server; }

private:
    fs::path m_dir;
    std::unique_ptr<PipeWireServer> m_server;
};

// What the server's null sink plays, as the harness's capture of its monitor hears it.
class SinkMonitor {
public:
    explicit SinkMonitor(const SinkSource& sink) : m_sink(sink) {}

    bool Open()
    {
        SinkCapture::Options options;
        options.sink = m_sink;
        options.blockMs = 5;
        std::string why;
        m_capture = std::make_unique<SinkCapture>();
        return m_capture->Start(options, &why) && m_capture->WaitForData(15000ms);
    }
    void Close() { m_capture.reset(); }

    // Sound reaches the sink within the time given.
    bool Hears(Clock::duration within)
    {
        SinkCapture::Block onset;
        const auto now = Clock::now();
        return m_capture && m_capture->WaitOnset(now, now + within, &onset);
    }

private:
    SinkSource m_sink;
    std::unique_ptr<SinkCapture> m_capture;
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
// How soon it plays again is the end-to-end restart test's to judge: the waits here are
// generous, so that a loaded machine (or the sanitizer build) is not taken for a fault.
TEST(PipeWireRestart, EachWayPlaysAgainWithoutSpinningAndClosesAtOnce)
{
    if (!LibJackIsPipeWires())
        GTEST_SKIP() << "runs under pw-jack (its own CTest entry), where libjack is PipeWire's";
    PrivatePipeWire pipewire;
    PipeWireServer& server = pipewire.Server();
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << "a private PipeWire does not start: " << why;
    const std::string pulseServer = std::getenv("PULSE_SERVER");

    for (const char* way : {"pipewire", "jack", "alsa"}) {
        SCOPED_TRACE(way);
        std::vector<std::string> prefix;
        if (!server.PrepareClient(way, &prefix, &why)) {
            ADD_FAILURE() << why;
            continue;
        }
        // What the harness would put before a program's command line ("env NAME=value").
        ::setenv("PULSE_SERVER", pulseServer.c_str(), 1);
        for (const std::string& word : prefix)
            if (word.find('=') != std::string::npos)
                SetEnvironment(word);
        std::atomic<int> loudBlocks{0}; // rendered, heard or not
        SynthOptions options;
        options.audioDriver = way;
        options.verbose = true; // what the output says of the server going and coming, should this fail
        options.renderProbe = [&](const float* left, const float* right, unsigned frames, unsigned step) {
            for (unsigned i = 0; i < frames * step; i += step)
                if (std::fabs(left[i]) > 1e-3f || std::fabs(right[i]) > 1e-3f) {
                    ++loudBlocks;
                    return;
                }
        };
        SynthDriver driver(options);
        MidiOutHandle h = nullptr;
        ASSERT_EQ(driver.Open(&h, 0), kMidiNoError) << driver.DescribeError(kMidiNoAudioOutput);
        SinkMonitor monitor(server.Sink());
        // pipewire-pulse, which the monitor records through, may take a moment more than the
        // server to answer after a start.
        const auto openMonitor = [&] { return WaitUntil([&] { return monitor.Open(); }, 5s, 100ms); };
        ASSERT_TRUE(openMonitor());
        auto strikeIsHeard = [&](Clock::duration within) {
            driver.ShortMsg(h, PanMessage(kPanLeft));
            driver.ShortMsg(h, DrumNoteOn(127));
            return monitor.Hears(within);
        };
        EXPECT_TRUE(strikeIsHeard(5s)) << "silent before the restart";

        monitor.Close();
        server.Stop();
        std::this_thread::sleep_for(100ms);
        // Keys held through a long outage: more strikes than the synthesizer has voices for, closer
        // together than the pad's ticks to keep the test short.
        for (int tick = 0; tick < 40; ++tick) {
            driver.ShortMsg(h, PanMessage(kPanLeft));
            driver.ShortMsg(h, DrumNoteOn(127));
            std::this_thread::sleep_for(10ms);
        }
        const double awayCpu = CpuPercentOver(1500ms);
        EXPECT_LT(awayCpu, 20.0) << "% of a core while the server is gone";

        loudBlocks = 0;
        ASSERT_TRUE(server.Start(&why)) << why;
        ASSERT_TRUE(openMonitor());
        // Time for the output to be back on a machine that is not loaded; on one that is, the
        // look below comes too early to see anything, and proves nothing rather than failing.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(loudBlocks, 0) << "what was struck while the server was gone sounded on its return";
        // Struck again each second until one is heard: those struck before the output is back
        // are rightly silent.
        bool back = false;
        for (const auto end = Clock::now() + 20s; !back && Clock::now() < end;)
            back = strikeIsHeard(1s);
        EXPECT_TRUE(back) << "silent 20 s after the server came back";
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
        // Closing never waits on the gone server; the bound catches one that hangs, with room
        // for a loaded machine.
        EXPECT_LT(Clock::now() - closing, 5s);
        ASSERT_TRUE(server.Start(&why)) << why;
    }
}

// What the server says of velmiro's node (pw-dump): its state ("running" while it takes part in
// the graph, "idle" once it left it) and the node.latency it asks. Empty where it has none.
struct NodeSeen {
    std::string state, latency;
};

NodeSeen SeeNode(const Environment& env)
{
    std::string json;
    if (RunToEnd({"pw-dump"}, env, 10s, &json) != 0)
        return {};
    for (const QJsonValue& object : QJsonDocument::fromJson(QByteArray::fromStdString(json)).array()) {
        const QJsonObject info = object.toObject().value("info").toObject();
        const QJsonObject props = info.value("props").toObject();
        if (props.value("node.name").toString() == "velmiro")
            return {info.value("state").toString().toStdString(), props.value("node.latency").toString().toStdString()};
    }
    return {};
}

// A source that sounds for a tenth of a second after each strike.
class ShortSound : public AudioSource {
public:
    void Strike() { m_pending = true; }
    bool Render(float* left, float* right, unsigned frames, unsigned step) override
    {
        const bool struck = m_pending.exchange(false);
        if (struck)
            m_left = 4800;
        for (unsigned i = 0; i<frames; ++i, m_left -= m_left> 0) {
            left[i * step] = m_left > 0 ? 0.5f : 0.0f;
            right[i * step] = left[i * step];
        }
        return struck;
    }
    bool StrikePending() override { return m_pending.load(); }
    bool Silent() override { return m_left <= 0 && !m_pending.load(); }

private:
    std::atomic<bool> m_pending{false};
    int m_left = 0; // the audio thread's
};

// The PipeWire output rests in the graph asking 256 frames, plays at 64 once struck, still asks
// 64 for a while once its sound is over, then rests again at 256, and leaves the graph after its
// time at rest, so that the sink may suspend; a strike then brings it back at 64.
TEST(PipeWireRest, RestsInTheGraphAtTheLeastPulseQuantumThenLeavesIt)
{
    PrivatePipeWire pipewire;
    PipeWireServer& server = pipewire.Server();
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << "a private PipeWire does not start: " << why;
    Environment env = Environment::System(); // this process's: the private server's
    const AudioDriver* driver = FindAudioDriver("pipewire");
    ASSERT_NE(driver, nullptr);
    std::unique_ptr<AudioOutput> output = driver->create();
    AudioRequest request;
    request.sleepAfterMs = 4000;
    request.readyForMs = 1500;
    request.periods = 1; // a fixed size: a dropout on a loaded machine grows nothing here
    const auto seen = [&](const std::string& state, const std::string& latency) {
        NodeSeen last;
        const bool ok = WaitUntil(
            [&] {
                last = SeeNode(env);
                return last.state == state && last.latency == latency;
            },
            10s, 100ms);
        EXPECT_TRUE(ok) << "wanted " << state << " at " << latency << ", the server has " << last.state << " at "
                        << last.latency << "; the output " << (output->Resting() ? "rests" : "plays") << ", "
                        << output->Underruns() << " underruns";
        return ok;
    };

    ASSERT_TRUE(output->Open(request, &why)) << why;
    ShortSound sound;
    ASSERT_TRUE(output->Start(sound, &why)) << why;
    EXPECT_TRUE(seen("running", "256/48000")) << "not resting in the graph once opened";
    EXPECT_TRUE(output->Resting());

    sound.Strike();
    output->Wake();
    EXPECT_FALSE(output->Resting());
    EXPECT_TRUE(seen("running", "64/48000")) << "not at the small quantum once struck";
    ASSERT_TRUE(WaitUntil([&] { return output->Resting(); }, 5s)) << "still playing with nothing to play";
    const NodeSeen ready = SeeNode(env);
    EXPECT_EQ(ready.latency, "64/48000") << "not ready at the small quantum just after the sound";
    EXPECT_EQ(ready.state, "running");
    EXPECT_TRUE(seen("running", "256/48000")) << "not resting in the graph once the sound was over";
    EXPECT_TRUE(seen("idle", "256/48000")) << "still in the graph after its time at rest";

    sound.Strike();
    output->Wake();
    EXPECT_TRUE(seen("running", "64/48000")) << "a strike did not bring it back to the graph";
    output->Stop();
}

// The state changes pw-mon told of, in `text` from `from` on, of every node and port but the
// server's own nodes (the sink and the drivers): "name id state" a line.
std::string StateChangesOfClients(const std::string& text, std::size_t from)
{
    std::map<std::string, std::string> names; // node id → node.name, from the whole text; the rest are ports
    std::vector<std::pair<std::string, std::string>> changes; // id, state
    std::string id;
    std::istringstream lines(text);
    std::size_t at = 0;
    bool changed = false;
    for (std::string line; std::getline(lines, line); at += line.size() + 1) {
        if (line.rfind("added:", 0) == 0 || line.rfind("changed:", 0) == 0 || line.rfind("removed:", 0) == 0) {
            changed = line[0] == 'c';
            id.clear();
            continue;
        }
        const std::size_t key = line.find_first_not_of("*\t ");
        if (key == std::string::npos)
            continue;
        const std::string field = line.substr(key);
        if (id.empty() && field.rfind("id: ", 0) == 0) {
            id = field.substr(4);
        } else if (!id.empty() && field.rfind("node.name = \"", 0) == 0) {
            names.emplace(id, field.substr(13, field.size() - 14));
        } else if (!id.empty() && changed && at >= from && line[0] == '*' && field.rfind("state: ", 0) == 0) {
            changes.emplace_back(id, field.substr(7));
        }
    }
    std::string clients;
    for (const auto& [changedId, state] : changes) {
        const auto named = names.find(changedId);
        const std::string name = named == names.end() ? "(a port)" : named->second;
        if (name != "velmiro_sink" && name.find("-Driver") == std::string::npos)
            clients += name + " " + changedId + " " + state + "\n";
    }
    return clients;
}

// Through PipeWire's PulseAudio service and its ALSA plug-in, where a corked or paused stream
// leaves the graph, the PulseAudio and ALSA outputs play their silence on well past the quarter
// of a second they hold elsewhere before they rest, and a strike after that quiet plays without
// the stream leaving the graph on its way (its return could wait a cycle of 1024 frames).
TEST(PipeWireRest, ThePulseAudioAndAlsaOutputsHoldTheirStreamsInTheGraph)
{
    PrivatePipeWire pipewire;
    std::string why;
    ASSERT_TRUE(pipewire.Server().Start(&why)) << "a private PipeWire does not start: " << why;
    for (const char* way : {"pulseaudio", "alsa"}) {
        SCOPED_TRACE(way);
        std::vector<std::string> prefix;
        ASSERT_TRUE(pipewire.Server().PrepareClient(way, &prefix, &why)) << why;
        for (const std::string& word : prefix)
            if (word.find('=') != std::string::npos)
                SetEnvironment(word);
        const AudioDriver* driver = FindAudioDriver(way);
        ASSERT_NE(driver, nullptr);
        // pipewire-pulse may take a moment more than the server to answer after a start.
        std::unique_ptr<AudioOutput> output;
        ASSERT_TRUE(WaitUntil(
            [&] {
                output = driver->create();
                return output->Open(AudioRequest{}, &why);
            },
            5s, 100ms))
            << why;
        ShortSound sound;
        ASSERT_TRUE(output->Start(sound, &why)) << why;
        sound.Strike();
        output->Wake();
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(output->Resting()) << "out of the graph once its sound was over";

        Process monitor({"pw-mon", "-N"}, {Environment::System(), Redirect::Pipe(), Redirect::Null()});
        ASSERT_TRUE(WaitUntil(
            [&] {
                monitor.WaitForOutput(Process::Stream::Out, 100ms);
                return monitor.Output(Process::Stream::Out).find("pw-mon") != std::string::npos;
            },
            5s, 0ms))
            << "pw-mon does not answer: " << monitor.Error();
        while (monitor.WaitForOutput(Process::Stream::Out, 300ms)) {
        }
        const std::size_t before = monitor.Output(Process::Stream::Out).size();
        sound.Strike();
        output->Wake();
        std::this_thread::sleep_for(400ms);
        monitor.WaitForOutput(Process::Stream::Out, 100ms);
        EXPECT_EQ(StateChangesOfClients(monitor.Output(Process::Stream::Out), before), "")
            << "a strike after quiet took the stream through other states";
        output->Stop();
    }
}

} // namespace
