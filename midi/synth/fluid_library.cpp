/*
 * Opens the FluidSynth shared library on first use and looks up each listed function into a table
 * of pointers. A function-local static holds the table and the failure text, so later calls see
 * the first outcome, a failure included. LoadFluidSynth has to succeed before Fluid is used, as
 * Fluid returns the table without checking it.
 */
#include "fluid_library.h"

#include <dlfcn.h>

namespace {

struct Loaded {
    FluidLibrary functions;
    std::string failure; // empty when every function was found
};

Loaded Load()
{
    Loaded loaded;
    // Bound lazily, as a library linked with the program would be; never unloaded.
    void* library = ::dlopen(VELMIRO_FLUIDSYNTH_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        // dlerror may return null; the fallback text keeps failure non-empty, which is what marks
        // the load as failed.
        loaded.failure = error ? error : "cannot load " VELMIRO_FLUIDSYNTH_SONAME;
        return loaded;
    }
#define VELMIRO_FLUID_FIND(name)                                                                                       \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                              \
    if (!loaded.functions.name && loaded.failure.empty())                                                              \
        loaded.failure = VELMIRO_FLUIDSYNTH_SONAME " has no " #name;
    VELMIRO_FLUID_FUNCTIONS(VELMIRO_FLUID_FIND)
#undef VELMIRO_FLUID_FIND
    return loaded;
}

const Loaded& Library()
{
    // The language runs this initializer once, and other threads making a first call wait for it.
    static const Loaded loaded = Load();
    return loaded;
}

} // namespace

const FluidLibrary* LoadFluidSynth(std::string* why)
{
    const Loaded& loaded = Library();
    if (loaded.failure.empty())
        return &loaded.functions;
    if (why)
        *why = loaded.failure;
    return nullptr;
}

const FluidLibrary& Fluid()
{
    return Library().functions;
}
