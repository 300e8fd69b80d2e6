#include "pulse_library.h"

namespace {

const LoadedTable<PulseLibrary>& Library()
{
    static const LoadedTable<PulseLibrary> loaded =
        LoadTable<PulseLibrary>(VELMIRO_PULSE_SONAME, [](LoadedLibrary& library, PulseLibrary& table) {
            VELMIRO_PULSE_FUNCTIONS(VELMIRO_LIBRARY_FIND)
        });
    return loaded;
}

} // namespace

const PulseLibrary* LoadPulse(std::string* why)
{
    return Library().Get(why);
}

const PulseLibrary& Pulse()
{
    return Library().functions;
}
