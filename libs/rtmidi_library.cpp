/*
 * Both accessors read one function-local static table, so the library is looked up once, on the
 * first call, and later calls share that result.
 */
#include "rtmidi_library.h"

namespace {

const LoadedTable<RtMidiLibrary>& Library()
{
    static const LoadedTable<RtMidiLibrary> loaded =
        LoadTable<RtMidiLibrary>(VELMIRO_RTMIDI_SONAME, [](LoadedLibrary& library, RtMidiLibrary& table) {
            VELMIRO_RTMIDI_FUNCTIONS(VELMIRO_LIBRARY_FIND)
        });
    return loaded;
}

} // namespace

const RtMidiLibrary* LoadRtMidi(std::string* why)
{
    return Library().Get(why);
}

const RtMidiLibrary& RtMidiC()
{
    return Library().functions;
}
