// What the fuzz targets share. Each target file defines LLVMFuzzerTestOneInput; libFuzzer drives it
// when fuzzing, and the replay program (a plain main) calls it on each saved input, so the tests
// run the very same code under any compiler's sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional (weak): run once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// A property of the code under test does not hold: says which and aborts, which both libFuzzer
// and the replay report as a crash with the input that caused it.
[[noreturn]] void FuzzFailure(const std::string& what);

// Gives libFuzzer a feature for a line of text the code under test logged (digits and quoted
// names left out), so inputs that reach new messages of an uninstrumented library are kept.
// Does nothing in the replay.
void FuzzNoteMessage(const char* message);

// A line on what the input came to, for the replay's log; libFuzzer runs stay quiet.
void FuzzReport(const std::string& outcome);

// Watches one input of a target that starts threads and loads libraries: its cost, and its
// leaks, where libFuzzer's own watch would give up (it stops looking after a thousand inputs that
// only seem to leak: a library's suppressed leak, a cache filled once).
//  - Processor time, of every thread, over kSeconds fails the input. Wall time would count the
//    other sessions of a shared machine, and the leak check below, which must stop every thread
//    and can wait a second for a busy core; libFuzzer's wall-time limit is left to hangs.
//  - If memory in use grew, LeakSanitizer looks for unreachable blocks; any it does not
//    suppress fail the input.
// Does nothing in the replay, which checks leaks at exit and times nothing.
class FuzzInputWatch {
public:
    static constexpr double kSeconds = 1.0;

    FuzzInputWatch();
    ~FuzzInputWatch();

private:
    std::size_t m_allocated;
    double m_cpu;
};
