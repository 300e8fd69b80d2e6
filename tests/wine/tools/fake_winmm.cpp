// A stand-in winmm.dll for running Velmiro.exe under Wine: answers the five MIDI output calls
// with scripted results and records each one, with the time and the main window's state, in a
// log that the test reads afterwards. From inside the process it also records what another
// process cannot see: the main window's system menu and the icon of each message box.
//
// VELMIRO_FAKE_MIDI      space-separated settings: devs=N open=R reset=R close=R (default 1 0 0 0)
// VELMIRO_FAKE_MIDI_LOG  the log file; lines are appended, each written and flushed on its own
// These functions are defined here, not imported.
#define _WINMM_
#include <windows.h>

#include <mmsystem.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

struct Script {
    UINT devs = 1;
    MMRESULT open = MMSYSERR_NOERROR;
    MMRESULT reset = MMSYSERR_NOERROR;
    MMRESULT close = MMSYSERR_NOERROR;
};

Script g_script;
wchar_t g_logPath[MAX_PATH];
LARGE_INTEGER g_frequency;
// Any non-null value will do; the program never looks inside a handle.
HMIDIOUT const kHandle = reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(0x5EED));
int g_opened = 0;

void ReadScript()
{
    char text[256];
    DWORD n = GetEnvironmentVariableA("VELMIRO_FAKE_MIDI", text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return;
    for (char* item = std::strtok(text, " "); item != nullptr; item = std::strtok(nullptr, " ")) {
        char* eq = std::strchr(item, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        unsigned long value = std::strtoul(eq + 1, nullptr, 0);
        if (std::strcmp(item, "devs") == 0)
            g_script.devs = value;
        else if (std::strcmp(item, "open") == 0)
            g_script.open = value;
        else if (std::strcmp(item, "reset") == 0)
            g_script.reset = value;
        else if (std::strcmp(item, "close") == 0)
            g_script.close = value;
    }
}

// The performance counter is one clock for every process, so the automation program's marks
// and these lines can be read in one order.
double Milliseconds()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(g_frequency.QuadPart);
}

void Log(const char* format, ...)
{
    if (g_logPath[0] == L'\0')
        return;
    char line[2048];
    int used = std::snprintf(line, sizeof line, "%.1f ", Milliseconds());
    va_list args;
    va_start(args, format);
    used += std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (used > static_cast<int>(sizeof line) - 2)
        used = sizeof line - 2;
    line[used++] = '\n';
    HANDLE file = CreateFileW(g_logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, used, &written, nullptr);
    CloseHandle(file);
}

// The main window: a top-level window of this process holding the first strike button.
BOOL CALLBACK FindMain(HWND hwnd, LPARAM found)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() && GetDlgItem(hwnd, 1000) != nullptr) {
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND MainWindow()
{
    HWND found = nullptr;
    EnumWindows(FindMain, reinterpret_cast<LPARAM>(&found));
    return found;
}

const char* MainState()
{
    HWND main = MainWindow();
    if (main == nullptr)
        return "none";
    return IsWindowVisible(main) ? "visible" : "hidden";
}

void Utf8(const wchar_t* text, char* out, int size)
{
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr) == 0)
        out[0] = '\0';
}

// The system's shared icons, looked up once, before any box exists.
struct KnownIcon {
    LPCWSTR id;
    const char* name;
    HICON icon;
};
KnownIcon g_knownIcons[] = {{IDI_EXCLAMATION, "exclamation", nullptr},
                            {IDI_HAND, "hand", nullptr},
                            {IDI_QUESTION, "question", nullptr},
                            {IDI_ASTERISK, "asterisk", nullptr}};

const char* IconName(HICON icon)
{
    if (icon == nullptr)
        return "none";
    for (const KnownIcon& k : g_knownIcons)
        if (k.icon == icon)
            return k.name;
    return "other";
}

struct BoxSearch {
    HWND seen[64];
    int seenCount;
};

// A message box: a visible dialog of this process that is neither the main window nor the
// About box (the only window whose text starts with something other than the program name).
BOOL CALLBACK RecordNewBoxes(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t className[64] = L"";
    GetClassNameW(hwnd, className, 64);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || std::wcscmp(className, L"#32770") != 0 ||
        GetDlgItem(hwnd, 1000) != nullptr)
        return TRUE;
    // Read without a message: the observer must never wait for the program's own thread.
    wchar_t caption[256] = L"";
    InternalGetWindowText(hwnd, caption, 256);
    if (std::wcscmp(caption, L"Velmiro") != 0)
        return TRUE;
    for (int i = 0; i < search->seenCount; ++i)
        if (search->seen[i] == hwnd)
            return TRUE;

    // The box's own controls: its icon is the one static that shows an icon. A box whose
    // thread does not answer now is looked at again on the next round.
    HICON icon = nullptr;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child))
            continue;
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &result))
            return TRUE;
        icon = reinterpret_cast<HICON>(result);
    }
    if (search->seenCount < 64)
        search->seen[search->seenCount++] = hwnd;
    Log("box icon=%s", IconName(icon));
    return TRUE;
}

// Watches the process's windows from inside: records the main window's system menu once it
// is shown, and the icon of every message box.
DWORD WINAPI Observe(void*)
{
    static BoxSearch boxes;
    for (KnownIcon& k : g_knownIcons)
        k.icon = LoadIconW(nullptr, k.id);
    bool menuRecorded = false;
    for (;; Sleep(20)) {
        EnumWindows(RecordNewBoxes, reinterpret_cast<LPARAM>(&boxes));
        if (menuRecorded)
            continue;
        HWND main = MainWindow();
        if (main == nullptr || !IsWindowVisible(main))
            continue;
        menuRecorded = true;
        HMENU menu = GetSystemMenu(main, FALSE);
        int count = menu ? GetMenuItemCount(menu) : -1;
        Log("sysmenu count=%d", count);
        for (int item = 0; item < count; ++item) {
            wchar_t text[256] = L"";
            GetMenuStringW(menu, item, text, 256, MF_BYPOSITION);
            char utf8[1024];
            Utf8(text, utf8, sizeof utf8);
            UINT state = GetMenuState(menu, item, MF_BYPOSITION);
            Log("sysmenu item=%d id=0x%04X separator=%d text=%s", item, GetMenuItemID(menu, item),
                (state & MF_SEPARATOR) ? 1 : 0, utf8);
        }
    }
}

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
        QueryPerformanceFrequency(&g_frequency);
        ReadScript();
        DWORD n = GetEnvironmentVariableW(L"VELMIRO_FAKE_MIDI_LOG", g_logPath, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            g_logPath[0] = L'\0';
        Log("loaded devs=%u open=%u reset=%u close=%u", g_script.devs, g_script.open, g_script.reset, g_script.close);
        // Runs once the loader lets go of its lock.
        if (GetEnvironmentVariableA("VELMIRO_FAKE_NO_OBSERVER", nullptr, 0) == 0)
            if (HANDLE thread = CreateThread(nullptr, 0, Observe, nullptr, 0, nullptr))
                CloseHandle(thread);
    }
    return TRUE;
}

} // extern "C"
