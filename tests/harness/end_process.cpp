// Ends a process that a script started and recorded by its id and its start (clock ticks since
// boot, field 22 of /proc/PID/stat), the way the harness ends its own: asked first, then killed,
// and never a later process that was given the same id.
//
//   end_process PID START [GRACE_MS]
//
// Exit status 0 once it is gone (or was already), 1 when it could not be ended, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: end_process PID START [GRACE_MS]\n");
        return 2;
    }
    char* end = nullptr;
    const long pid = std::strtol(argv[1], &end, 10);
    if (*end || pid <= 0) {
        std::fprintf(stderr, "end_process: not a process id: %s\n", argv[1]);
        return 2;
    }
    const unsigned long long start = std::strtoull(argv[2], &end, 10);
    if (*end) {
        std::fprintf(stderr, "end_process: not a start time: %s\n", argv[2]);
        return 2;
    }
    const long grace = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 3000;
    return EndProcess(static_cast<pid_t>(pid), start, std::chrono::milliseconds(grace)) ? 0 : 1;
}
