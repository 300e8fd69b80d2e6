// A stand-in winmm.dll for running Velmiro.exe under Wine: answers the five MIDI output calls
// with scripted results and records each one, with the time and the main window's state, in a
// log that the test reads afterwards. Its observer (observer.cpp) and its import hooks
// (program_hooks.cpp) record from inside the process what another process cannot see.
//
// VELMIRO_FAKE_MIDI      space-separated settings: devs=N open=R reset=R close=R (default 1 0 0 0),
//                        menutext=empty (the About item's string reads as missing),
//                        settimer=fail (SetTimer returns 0), dialog=fail (no dialog window is made),
//                        wineabout=remove (Wine's own About item leaves the system menu, as on Windows)
// VELMIRO_FAKE_MIDI_LOG  the log file; lines are appended, each written and flushed on its own
// These functions are defined here, not imported.
#define _WINMM_
#include <windows.h>

#include <mmsystem.h>

#include "stand_in.h"

namespace {

// Any non-null value will do; the program never looks inside a handle.
HMIDIOUT const kHandle = reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0x5EED));
int g_opened = 0;

} // namespace

extern "C" {

UINT WINAPI midiOutGetNumDevs()
{
    Log("midiOutGetNumDevs -> %u win=%s", g_script.devs, MainState());
    return g_script.devs;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    MMRESULT result = g_script.open;
    if (result == MMSYSERR_NOERROR) {
        *handle = kHandle;
        ++g_opened;
    }
    Log("midiOutOpen dev=%u cb=%llu inst=%llu flags=0x%lX -> %u win=%s", deviceId,
        static_cast<unsigned long long>(callback), static_cast<unsigned long long>(instance),
        static_cast<unsigned long>(flags), result, MainState());
    return result;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message)
{
    MMRESULT result = handle == kHandle && g_opened ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    Log("midiOutShortMsg h=%s msg=0x%08lX -> %u", handle == kHandle ? "dev" : "bad",
        static_cast<unsigned long>(message), result);
    return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle)
{
    Log("midiOutReset h=%s -> %u win=%s", handle == kHandle ? "dev" : "bad", g_script.reset, MainState());
    return g_script.reset;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle)
{
    Log("midiOutClose h=%s -> %u win=%s", handle == kHandle ? "dev" : "bad", g_script.close, MainState());
    if (g_script.close == MMSYSERR_NOERROR && handle == kHandle)
        --g_opened;
    return g_script.close;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        StartStandIn();
        Log("loaded devs=%u open=%u reset=%u close=%u", g_script.devs, g_script.open, g_script.reset, g_script.close);
        // The program's imports are bound before any DLL of it starts: they can be replaced now.
        HookProgramImports();
        // Runs once the loader lets go of its lock.
        if (GetEnvironmentVariableA("VELMIRO_FAKE_NO_OBSERVER", nullptr, 0) == 0)
            StartObserver();
    }
    return TRUE;
}

} // extern "C"
