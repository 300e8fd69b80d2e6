// What one striking key-poll tick costs the program itself: PollStrike on a key snapshot, then
// its two messages (pan, note-on) sent through the port to a driver that does nothing. Google
// Benchmark; with --csv FILE every repetition also goes to the run's CSV.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_csv.h"
#include "core/strike_rules.h"
#include "midi/midi_out.h"
#include "midi/null_midi_driver.h"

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

// The console's report, and each repetition's time per tick in the run's CSV.
class CsvReporter : public benchmark::ConsoleReporter {
public:
    explicit CsvReporter(const std::string& path) : m_csv(path) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_csv.Add("strike_path_ns", "velmiro", "PollStrike + 2 sends; null driver",
                          static_cast<int>(run.repetition_index < 0 ? 1 : run.repetition_index + 1),
                          run.GetAdjustedRealTime(), "ns");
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
