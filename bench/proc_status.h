// A process's memory figures as the kernel keeps them in /proc/PID/status.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// The value of a "Field:" line in kB (VmHWM:, VmRSS:, ...); -1 when the process or the
// field is not there. `process` is a process id or "self".
inline long StatusKb(const std::string& process, const char* field)
{
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}
