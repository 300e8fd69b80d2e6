/*
 * Fills PipeWire's table, and judges from environment and socket file whether a server may run.
 */
#include "pipewire_library.h"

#include <sys/stat.h>

#include <cstdlib>

VELMIRO_DEFINE_LIBRARY(PipeWireLibrary, VELMIRO_PIPEWIRE_FUNCTIONS, VELMIRO_PIPEWIRE_SONAME, LoadPipeWire, PipeWire,
                       table.pw_init(nullptr, nullptr))

bool PipeWireServerMayRun()
{
    if (const char* remote = std::getenv("PIPEWIRE_REMOTE"); remote && *remote)
        return true;
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!runtime || !*runtime)
        runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // Nothing connects, so a leftover socket counts too; with neither folder set, the answer is
    // false.
    return runtime && *runtime && ::stat((std::string(runtime) + "/pipewire-0").c_str(), &st) == 0;
}
