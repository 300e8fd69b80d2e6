// Fuzz target: the whole way a sound font takes through the built-in synthesizer's driver. The
// bytes are written to a file, which the driver checks, loads into FluidSynth and tries with a
// note; when it opens, two strikes are rendered through the file output and the device closed.
// Whatever the check lets through must neither crash, hang nor leak, in our code or FluidSynth's;
// a refusal must come with a text for the box.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fluidsynth.h>

#include "core/midi_messages.h"
#include "fuzz/fuzz_target.h"
#include "synth/synth_driver.h"
#include "synth/synth_engine.h"

namespace {

std::string g_fontPath;

// Frames rendered so far, counted on the audio thread.
struct RenderCount {
    std::mutex mutex;
    std::condition_variable rendered;
    unsigned long long frames = 0;
    float peak = 0;

    void Add(const float* left, const float* right, unsigned n, unsigned step)
    {
        {
            std::lock_guard lock(mutex);
            frames += n;
            for (unsigned i = 0; i < n * step; i += step)
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        rendered.notify_all();
    }
    unsigned long long Now()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    // A strike must be heard through (or found silent) within this long, or the output hangs.
    void WaitFor(unsigned long long target)
    {
        std::unique_lock lock(mutex);
        if (!rendered.wait_for(lock, std::chrono::seconds(5), [&] { return frames >= target; }))
            FuzzFailure("the output stopped rendering after a strike");
    }
};

void LogMessage(int, const char* message, void*)
{
    FuzzNoteMessage(message);
    FuzzReport(std::string("fluidsynth: ") + message);
}

void RemoveFont()
{
    std::remove(g_fontPath.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fontPath =
        (std::filesystem::temp_directory_path() / ("velmiro-fuzz-" + std::to_string(::getpid()) + ".sf2")).string();
    std::atexit(RemoveFont);
    // The driver routes FluidSynth's log once; the fuzzer listens in its place, quietly.
    SetSynthLogVerbose(false);
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, LogMessage, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInputWatch watch;
    if (std::FILE* f = std::fopen(g_fontPath.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) != 0 || !written)
            FuzzFailure("cannot write " + g_fontPath);
    } else {
        FuzzFailure("cannot write " + g_fontPath);
    }

    RenderCount count;
    SynthOptions options;
    options.soundFont = g_fontPath;
    options.audioDriver = "file";
    options.audioFile = "/dev/null";
    // A buffer of minutes: the file output then never waits for the clock and renders as fast as
    // the synthesizer can, so a strike takes microseconds, not real time.
    options.periodFrames = 256;
    options.periods = 1u << 16;
    options.renderProbe = [&count](const float* left, const float* right, unsigned frames, unsigned step) {
        count.Add(left, right, frames, step);
    };

    SynthDriver driver(options);
    MidiOutHandle handle = nullptr;
    const MidiResult opened = driver.Open(&handle, 0);
    if (opened != kMidiNoError) {
        const std::string text = driver.DescribeError(opened);
        if (text.empty())
            FuzzFailure("a refused font leaves the box without a text");
        // What FluidSynth cannot load, the check must refuse first, with its reason; its loader
        // leaks and hands a failed file to the DLS reader, which prints to stderr. (Other RIFF
        // forms are the DLS reader's own.)
        if (size >= 12 && std::memcmp(data + 8, "sfbk", 4) == 0 &&
            text.find("\ncannot load sound font ") != std::string::npos)
            FuzzFailure("FluidSynth could not load a font the check let through");
        FuzzReport("refused: " + text.substr(text.find('\n') + 1));
        return 0;
    }
    // About 85 ms of each strike at 48 kHz: the attack, and a loop if the sample has one.
    for (auto strike : {std::pair{kPanLeft, std::uint8_t{127}}, std::pair{kPanRight, std::uint8_t{64}}}) {
        const unsigned long long from = count.Now();
        driver.ShortMsg(handle, PanMessage(strike.first));
        driver.ShortMsg(handle, DrumNoteOn(strike.second));
        count.WaitFor(from + 4096 + options.periodFrames);
    }
    driver.Reset(handle);
    driver.Close(handle);
    FuzzReport("played: " + std::to_string(count.Now()) + " frames, peak " + std::to_string(count.peak));
    return 0;
}
