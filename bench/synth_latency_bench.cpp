// The built-in synthesizer's timing on this machine, per audio back end that runs here: the
// configured output latency, the time from Send to the first non-silent rendered sample (from
// a resting output and from a playing one), CPU while idle and while playing, and dropouts
// under load. With --startup FONT it reports the time and memory one font costs to load.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/midi_messages.h"
#include "midi/synth/synth_driver.h"
#include "midi/synth/synth_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Watches the right channel of the rendered stream from the audio thread: frames rendered so
// far, when it last carried sound, and for an armed strike, when and after how many frames its
// first non-silent sample came out. Measured strikes go hard right while the strikes that keep
// the output playing go hard left, so a tail never passes for a new strike.
struct Probe {
    static constexpr float kSilence = 1e-4f; // -80 dBFS
    std::atomic<unsigned long long> frames{0};
    std::atomic<unsigned long long> lastSound{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> heard{false};
    unsigned long long armedAt = 0;
    unsigned long long heardFrames = 0;
    Clock::time_point heardTime;

    void operator()(const float*, const float* right, unsigned n, unsigned step)
    {
        const unsigned long long base = frames.load();
        for (unsigned i = 0; i < n; ++i) {
            if (std::fabs(right[i * step]) > kSilence) {
                lastSound = base + i + 1;
                if (armed.load() && !heard.load()) {
                    heardFrames = base + i - armedAt;
                    heardTime = Clock::now();
                    heard = true;
                }
            }
        }
        frames += n;
    }
    bool RightQuietFor(unsigned long long n) const { return frames.load() - lastSound.load() >= n; }
};

struct Sample {
    double wallMs;       // Send to the moment the sample was rendered
    unsigned long long frames; // frames rendered after the Send up to that sample
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit)
{
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(2ms);
    return done();
}

// One hard-right strike, timed from the Send of its note-on until the probe hears it.
bool TimeStrike(SynthDriver& driver, MidiOutHandle h, Probe& probe, Sample* out)
{
    driver.ShortMsg(h, PanMessage(kPanRight));
    probe.heard = false;
    probe.armedAt = probe.frames.load();
    probe.armed = true;
    const auto sent = Clock::now();
    driver.ShortMsg(h, DrumNoteOn(127));
    if (!WaitUntil([&] { return probe.heard.load(); }, 2s))
        return false;
    probe.armed = false;
    out->wallMs = Ms(probe.heardTime - sent);
    out->frames = probe.heardFrames;
    return true;
}

void Report(const char* what, const std::vector<Sample>& samples, unsigned rate)
{
    std::vector<double> wall, frames;
    for (const Sample& s : samples) {
        wall.push_back(s.wallMs);
        frames.push_back(static_cast<double>(s.frames));
    }
    if (samples.empty()) {
        std::printf("    %-22s no strike was heard\n", what);
        return;
    }
    std::printf("    %-22s median %6.2f ms (max %6.2f ms), %4.0f frames (%5.2f ms of audio) after the Send, n=%zu\n",
                what, Median(wall), *std::max_element(wall.begin(), wall.end()), Median(frames),
                1000.0 * Median(frames) / rate, samples.size());
}

void BenchBackEnd(const std::string& backEnd, const std::string& font, int strikes, unsigned period, unsigned periods)
{
    Probe probe;
    SynthOptions options;
    options.audioDriver = backEnd;
    options.soundFont = font;
    options.audioFile = "/tmp/velmiro-bench.wav";
    options.periodFrames = period;
    options.periods = periods;
    options.renderProbe = [&probe](const float* l, const float* r, unsigned n, unsigned step) { probe(l, r, n, step); };
    SynthDriver driver(options);
    MidiOutHandle h = nullptr;
    MidiResult r = driver.Open(&h, 0);
    if (r != MMSYSERR_NOERROR) {
        std::string why = driver.DescribeError(r);
        std::replace(why.begin(), why.end(), '\n', ' ');
        std::printf("%-10s  not available here: %s\n", backEnd.c_str(), why.c_str());
        return;
    }
    const AudioOutputInfo info = driver.OutputInfo();
    std::printf("%-10s  %s%s%u Hz, period %u frames x %u, configured output latency %.2f ms\n", backEnd.c_str(),
                info.device.c_str(), info.device.empty() ? "" : ", ", info.rate, info.periodFrames, info.periods,
                info.latencyMs);
    for (ShortMessage m : MixerSetupMessages())
        driver.ShortMsg(h, m);

    const bool rests = backEnd != "jack";
    const unsigned quiet = info.rate / 20; // 50 ms
    // From rest: every strike wakes an output that has stopped.
    std::vector<Sample> fromRest;
    for (int i = 0; i < strikes && rests; ++i) {
        if (!WaitUntil([&] { return driver.OutputResting(); }, 5s))
            break;
        std::this_thread::sleep_for(20ms);
        Sample s;
        if (TimeStrike(driver, h, probe, &s))
            fromRest.push_back(s);
    }
    if (rests)
        Report("strike from rest:", fromRest, info.rate);

    // While playing: a hard-left note on channel 1 every 100 ms keeps the output busy (not a
    // drum: channel 10's pan would move its tail to the right with the next measured strike);
    // now and then a hard-right drum is timed, at a varying point of the period.
    driver.ShortMsg(h, PackShortMessage(0xC0, 0, 0));  // channel 1: program 0
    driver.ShortMsg(h, PackShortMessage(0xB0, 10, 0)); // channel 1: pan hard left
    std::vector<Sample> playing;
    const double cpuBefore = CpuSeconds();
    const auto playStart = Clock::now();
    const unsigned underrunsBefore = driver.Underruns();
    for (int tick = 0; static_cast<int>(playing.size()) < strikes && tick < 100 * strikes; ++tick) {
        std::this_thread::sleep_until(playStart + tick * 100ms);
        driver.ShortMsg(h, PackShortMessage(0x90, 60, 100));
        driver.ShortMsg(h, PackShortMessage(0x80, 60, 0));
        if (tick % 3 == 1 && probe.RightQuietFor(quiet)) {
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + (tick * 737) % 5000));
            Sample s;
            if (TimeStrike(driver, h, probe, &s))
                playing.push_back(s);
        }
    }
    const double playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
    const double playCpu = (CpuSeconds() - cpuBefore) / playSeconds;
    Report("strike while playing:", playing, info.rate);
    // JACK reports the whole server's xruns, ours or any other client's.
    const char* underruns = backEnd == "jack" ? "server xruns" : "underruns";
    std::printf("    %-22s %.1f %% of a core, %u %s in %.1f s\n", "playing (10 strikes/s):", 100 * playCpu,
                driver.Underruns() - underrunsBefore, underruns, playSeconds);

    // Under load: two busy threads (the machine's cores) while the strikes go on.
    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < 2; ++i)
        burners.emplace_back([&stop] {
            volatile double x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    const unsigned loadUnderruns = driver.Underruns();
    const auto loadStart = Clock::now();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_until(loadStart + i * 100ms);
        driver.ShortMsg(h, PanMessage(kPanLeft));
        driver.ShortMsg(h, DrumNoteOn(127));
    }
    stop = true;
    for (auto& t : burners)
        t.join();
    std::printf("    %-22s %u %s in %.1f s\n", "under full CPU load:", driver.Underruns() - loadUnderruns, underruns,
                std::chrono::duration<double>(Clock::now() - loadStart).count());

    // Idle: nothing sounds; the output should rest and cost nothing.
    if (rests)
        WaitUntil([&] { return driver.OutputResting(); }, 5s);
    else
        std::this_thread::sleep_for(1s);
    const double idleBefore = CpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(3s);
    const double idleCpu = (CpuSeconds() - idleBefore) / std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("    %-22s %.2f %% of a core%s\n", "idle:", 100 * idleCpu,
                rests ? (driver.OutputResting() ? " (output resting)" : " (output NOT resting)") : "");
    driver.Reset(h);
    driver.Close(h);
}

// Run in a child process of its own, so that memory figures start from a clean process.
int Startup(const std::string& font)
{
    const long before = StatusKb("VmRSS:");
    const auto start = Clock::now();
    std::string error;
    auto engine = SynthEngine::Create(font, 48000, &error);
    const double ms = Ms(Clock::now() - start);
    if (!engine) {
        std::printf("  %-40s cannot load: %s\n", font.c_str(), error.c_str());
        return 1;
    }
    std::printf("  %-40s loaded in %6.1f ms, resident %5.1f MB (+%.1f MB for the synthesizer and font)\n",
                font.c_str(), ms, StatusKb("VmRSS:") / 1024.0, (StatusKb("VmRSS:") - before) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--startup")
        return Startup(args[1]);

    std::string font;
    int strikes = 10;
    unsigned period = 0, periods = 0;
    std::vector<std::string> backEnds = AudioBackEndNames();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--soundfont" && i + 1 < args.size())
            font = args[++i];
        else if (args[i] == "--strikes" && i + 1 < args.size())
            strikes = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--period" && i + 1 < args.size())
            period = static_cast<unsigned>(std::atoi(args[++i].c_str()));
        else if (args[i] == "--periods" && i + 1 < args.size())
            periods = static_cast<unsigned>(std::atoi(args[++i].c_str()));
        else if (args[i] == "--back-end" && i + 1 < args.size())
            backEnds = {args[++i]};
        else {
            std::fprintf(stderr, "usage: synth_latency_bench [--soundfont PATH] [--strikes N] [--back-end NAME]\n"
                                 "                           [--period FRAMES] [--periods N]\n"
                                 "       synth_latency_bench --startup FONT\n");
            return 2;
        }
    }

    std::printf("Sound font start-up (font load with dynamic sample loading, drum kit only):\n");
    for (const char* f : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
        if (access(f, R_OK) != 0) {
            std::printf("  %-40s not installed\n", f);
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], "--startup", f, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }

    {
        // The drum sample's own onset: frames from the note-on to its first sample above -80 dBFS
        // when rendered offline. Part of every figure below, whatever the device.
        std::string error;
        const std::string path = font.empty() ? "/usr/share/sounds/sf2/default-GM.sf2" : font;
        if (auto engine = SynthEngine::Create(path, 48000, &error)) {
            engine->Send(PanMessage(kPanRight));
            engine->Send(DrumNoteOn(127));
            std::vector<float> left(4800), right(4800);
            engine->Render(left.data(), right.data(), 4800, 1);
            size_t onset = 0;
            while (onset < right.size() && std::fabs(right[onset]) <= Probe::kSilence)
                ++onset;
            std::printf("\nThe drum's own onset in %s: %zu frames (%.2f ms) after the note-on, rendered offline.\n",
                        path.c_str(), onset, onset / 48.0);
        }
    }

    std::printf("\nSend to first non-silent rendered sample, per audio back end (add the configured output\n"
                "latency for the time to the speaker):\n");
    for (const std::string& backEnd : backEnds)
        BenchBackEnd(backEnd, font, strikes, period, periods);
    return 0;
}
