// What the parts of the stand-in winmm.dll share: the test's script, the log every part writes
// to, and the program's main window as seen from inside its process.
#pragma once

#include <windows.h>

#include <mmsystem.h>

// VELMIRO_FAKE_MIDI, read once when the DLL loads.
struct Script {
    UINT devs = 1;
    MMRESULT open = MMSYSERR_NOERROR;
    MMRESULT reset = MMSYSERR_NOERROR;
    MMRESULT close = MMSYSERR_NOERROR;
    bool emptyMenuText = false;   // the program's string 101 reads as missing
    bool timerFails = false;      // SetTimer returns 0
    bool dialogFails = false;     // creating a dialog window from a template fails
    bool removeWineAbout = false; // Wine's "About Wine" item leaves the main window's system menu
};

extern Script g_script;

// Reads the script and the log's path; call first.
void StartStandIn();

// One line in the log, after the time in milliseconds on the clock every process shares.
void Log(const char* format, ...);

// The program's main window (the one holding the first strike button), or null.
HWND MainWindow();
// "none", "hidden" or "visible".
const char* MainState();

// Records from inside what another process cannot see: the main window's system menu and icons,
// and the icon of each message box. Runs on a thread of its own.
void StartObserver();

// Puts the stand-in's recorders in front of some of the program's own imports: OLE's set-up, the
// icon drawing of its minimised window, its key polls, its system menu's items, its window icons,
// its timer and the dialog manager's default handling of WM_DESTROY (logged); the string of its
// About item (missing), its timer and the creation of its dialogs (failing) when the script says so.
void HookProgramImports();
