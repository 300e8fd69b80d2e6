#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef VELMIRO_LIBFUZZER
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

namespace {
// libFuzzer reads counters in this section as coverage of its own kind.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t g_messageCounters[4096];
} // namespace
#endif

// A request no machine could meet (libsndfile gives an Ogg stream of unknown length as the largest
// count there is, and FluidSynth asks for that many samples) fails as glibc's malloc fails it,
// with a null that FluidSynth handles, rather than stopping the program. Requests that could be
// met still count against the fuzzers' memory limit.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

void FuzzFailure(const std::string& what)
{
    std::fprintf(stderr, "velmiro fuzz target: %s\n", what.c_str());
    std::abort();
}

void FuzzReport(const std::string& outcome)
{
#ifdef VELMIRO_LIBFUZZER
    (void)outcome;
#else
    std::fprintf(stderr, "  %s\n", outcome.c_str());
#endif
}

void FuzzNoteMessage(const char* message)
{
#ifdef VELMIRO_LIBFUZZER
    // FNV-1a over the message's words: numbers and quoted names vary from input to input, and
    // would make every input look new.
    std::uint32_t hash = 2166136261u;
    bool quoted = false;
    for (const char* p = message; *p; ++p) {
        if (*p == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || (*p >= '0' && *p <= '9'))
            continue;
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    std::uint8_t& counter = g_messageCounters[hash % sizeof g_messageCounters];
    if (counter < 255)
        ++counter;
#else
    (void)message;
#endif
}

#ifdef VELMIRO_LIBFUZZER
namespace {
double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
} // namespace

FuzzInputWatch::FuzzInputWatch() : m_allocated(__sanitizer_get_current_allocated_bytes()), m_cpu(ProcessCpuSeconds()) {}

FuzzInputWatch::~FuzzInputWatch()
{
    const double cpu = ProcessCpuSeconds() - m_cpu;
    if (cpu > kSeconds)
        FuzzFailure("the input took " + std::to_string(cpu) + " s of processor time, over the " +
                    std::to_string(kSeconds) + " s an input may");
    if (__sanitizer_get_current_allocated_bytes() > m_allocated && __lsan_do_recoverable_leak_check() != 0)
        FuzzFailure("memory leaked (LeakSanitizer's report above)");
}
#else
FuzzInputWatch::FuzzInputWatch() : m_allocated(0), m_cpu(0) {}
FuzzInputWatch::~FuzzInputWatch()
{
    (void)m_allocated;
    (void)m_cpu;
}
#endif
