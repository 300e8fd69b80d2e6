// What each General MIDI font that velmiro finds costs the synthesizer to load (dynamic sample
// loading, the drum kit alone): the time, and the memory it adds. Each font is loaded in a child
// process of its own, so that every memory figure starts from a clean process.
//
//   font_load_bench [--csv FILE]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_csv.h"
#include "soundfont/font_search.h"
#include "synth/synth_engine.h"
#include "tests/harness/proc_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

int LoadOne(const std::string& font, const std::string& csvPath)
{
    const long before = StatusKiB("self", "VmRSS:");
    const auto start = Clock::now();
    std::string error;
    auto engine = SynthEngine::Create(font, 48000, &error);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!engine) {
        std::printf("  %-40s cannot load: %s\n", font.c_str(), error.c_str());
        return 1;
    }
    const double addedMb = (StatusKiB("self", "VmRSS:") - before) / 1024.0;
    std::printf("  %-40s loaded in %6.1f ms, +%.1f MB resident for the synthesizer and font\n", font.c_str(), ms,
                addedMb);
    BenchCsv csv(csvPath);
    const std::string name = font.substr(font.find_last_of('/') + 1);
    csv.Add("font_load_ms", "velmiro", name, 1, ms, "ms");
    csv.Add("font_resident_mb", "velmiro", name, 1, addedMb, "MB");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string csvPath;
    if (argc == 3 && std::string(argv[1]) == "--csv")
        csvPath = argv[2];
    else if (argc == 4 && std::string(argv[1]) == "--load-one")
        return LoadOne(argv[2], argv[3]);
    else if (argc != 1) {
        std::fprintf(stderr, "usage: font_load_bench [--csv FILE]\n");
        return 2;
    }
    std::printf("Sound font start-up (dynamic sample loading, drum kit only):\n");
    // The fonts velmiro looks for, each once: the system's default is a link to one of the others.
    std::set<std::string> seen;
    for (const std::string& font : StandardSoundFonts()) {
        std::error_code ec;
        const std::string file = std::filesystem::canonical(font, ec).string();
        if (ec || !seen.insert(file).second)
            continue;
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], "--load-one", file.c_str(), csvPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (seen.empty())
        std::printf("  no General MIDI font installed\n");
    return 0;
}
