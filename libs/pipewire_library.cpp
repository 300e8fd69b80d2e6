#include "pipewire_library.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

const LoadedTable<PipeWireLibrary>& Library()
{
    static const LoadedTable<PipeWireLibrary> loaded = [] {
        LoadedTable<PipeWireLibrary> table =
            LoadTable<PipeWireLibrary>(VELMIRO_PIPEWIRE_SONAME, [](LoadedLibrary& library, PipeWireLibrary& table) {
                VELMIRO_PIPEWIRE_FUNCTIONS(VELMIRO_LIBRARY_FIND)
            });
        if (table.failure.empty())
            table.functions.pw_init(nullptr, nullptr);
        return table;
    }();
    return loaded;
}

} // namespace

const PipeWireLibrary* LoadPipeWire(std::string* why)
{
    return Library().Get(why);
}

const PipeWireLibrary& PipeWire()
{
    return Library().functions;
}

bool PipeWireServerMayRun()
{
    if (const char* remote = std::getenv("PIPEWIRE_REMOTE"); remote && *remote)
        return true;
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!runtime || !*runtime)
        runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/pipewire-0").c_str(), &st) == 0;
}
