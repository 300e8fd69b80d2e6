// What a strike costs the program itself: one striking key-poll tick (PollStrike on a key
// snapshot, then its two messages, pan and note-on, sent through the port to a driver that does
// nothing), and rendering one period of the built-in synthesizer while strikes sound 20 times a
// second (behind each strike the output renders its whole buffer again, a period at a time).
// Google Benchmark; with --csv FILE every repetition also goes to the run's CSV, and
// --soundfont FILE names the font (FluidR3_GM by default).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_csv.h"
#include "bench/null_midi_driver.h"
#include "core/strike_rules.h"
#include "midi/midi_out.h"
#include "synth/synth_engine.h"

namespace {

class NoBoxes : public MessageBoxes {
public:
    void Show(const std::string&, unsigned) override {}
};

void PollStrikeTick(benchmark::State& state)
{
    NullMidiDriver driver;
    NoBoxes boxes;
    CMidiOut port(driver, boxes, 0);
    // One side, the other, both, and a weaker key: every branch of the rule takes its turn.
    const std::array<KeySnapshot, 4> ticks{KeySnapshot::FromMask(0b000001), KeySnapshot::FromMask(0b001000),
                                           KeySnapshot::FromMask(0b100001), KeySnapshot::FromMask(0b000110)};
    std::size_t i = 0;
    for (auto _ : state) {
        KeySnapshot keys = ticks[i++ & 3];
        benchmark::DoNotOptimize(keys);
        SendAll(port, PollStrike(keys));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(driver.Messages());
}
BENCHMARK(PollStrikeTick);

std::string g_soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr unsigned kPeriodFrames = 192; // the PulseAudio output's
constexpr const char* kRenderCondition = "192 frames at 20 strikes a second";

void RenderPeriod(benchmark::State& state)
{
    std::string error;
    const std::unique_ptr<SynthEngine> synth = SynthEngine::Create(g_soundFont, 48000, &error);
    if (!synth) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<float> block(2 * kPeriodFrames);
    unsigned period = 0;
    for (auto _ : state) {
        // A strike every 12 periods (48 ms), from each side in turn, as held keys of both players.
        if (period % 12 == 0) {
            state.PauseTiming();
            for (const ShortMessage m :
                 ButtonStrike(period % 24 ? Side::WrestlerA : Side::WrestlerB, StrikeStrength::Big))
                synth->Send(m);
            state.ResumeTiming();
        }
        ++period;
        synth->Render(block.data(), block.data() + 1, kPeriodFrames, 2);
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(RenderPeriod);

// The console's report, and each repetition's time per tick in the run's CSV.
class CsvReporter : public benchmark::ConsoleReporter {
public:
    explicit CsvReporter(const std::string& path) : m_csv(path) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const int repetition = static_cast<int>(run.repetition_index < 0 ? 1 : run.repetition_index + 1);
                if (run.run_name.function_name == "RenderPeriod")
                    m_csv.Add("render_period_us", "velmiro", kRenderCondition, repetition,
                              run.GetAdjustedRealTime() / 1000.0, "us");
                else
                    m_csv.Add("strike_path_ns", "velmiro", "PollStrike + 2 sends; null driver", repetition,
                              run.GetAdjustedRealTime(), "ns");
            }
    }

private:
    BenchCsv m_csv;
};

} // namespace

int main(int argc, char** argv)
{
    std::string csv;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc)
            csv = argv[++i];
        else if (std::strcmp(argv[i], "--soundfont") == 0 && i + 1 < argc)
            g_soundFont = argv[++i];
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    CsvReporter reporter(csv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
