#include "alsa_library.h"

namespace {

const LoadedTable<AlsaLibrary>& Library()
{
    static const LoadedTable<AlsaLibrary> loaded =
        LoadTable<AlsaLibrary>(VELMIRO_ALSA_SONAME, [](LoadedLibrary& library, AlsaLibrary& table) {
            VELMIRO_ALSA_FUNCTIONS(VELMIRO_LIBRARY_FIND)
        });
    return loaded;
}

} // namespace

const AlsaLibrary* LoadAlsa(std::string* why)
{
    return Library().Get(why);
}

const AlsaLibrary& Alsa()
{
    return Library().functions;
}
