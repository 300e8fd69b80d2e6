// What the kernel keeps about a running process in /proc: its memory figures, and its CPU time
// and wake-ups summed over its threads.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The value of a "Field:" line of /proc/PROCESS/status in kB (VmHWM:, VmRSS:, ...); -1 when
// the process or the field is not there. `process` is a process id or "self".
inline long StatusKiB(const std::string& process, const char* field)
{
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// CPU time (from the scheduler's nanosecond account) and voluntary context switches, summed
// over the threads: each voluntary switch is a thread going to sleep, so one wake-up.
struct ProcessUsage {
    double cpuSeconds = 0;
    long long wakeUps = 0;
};

inline ProcessUsage ReadUsage(const std::string& process)
{
    ProcessUsage u;
    const std::string dir = "/proc/" + process + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return u;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        std::ifstream sched(task + "/schedstat");
        long long onCpuNs = 0;
        if (sched >> onCpuNs)
            u.cpuSeconds += double(onCpuNs) / 1e9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                u.wakeUps += std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
    closedir(d);
    return u;
}
