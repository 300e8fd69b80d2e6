#include "fluid_library.h"

namespace {

const LoadedTable<FluidLibrary>& Library()
{
    static const LoadedTable<FluidLibrary> loaded =
        LoadTable<FluidLibrary>(VELMIRO_FLUIDSYNTH_SONAME, [](LoadedLibrary& library, FluidLibrary& table) {
            VELMIRO_FLUID_FUNCTIONS(VELMIRO_LIBRARY_FIND)
        });
    return loaded;
}

} // namespace

const FluidLibrary* LoadFluidSynth(std::string* why)
{
    return Library().Get(why);
}

const FluidLibrary& Fluid()
{
    return Library().functions;
}
