/*
 * Holds the script and the log that the rest of the DLL works with, and finds the program's main
 * window for it. StartStandIn has to run before the first log line: it sets the counter frequency
 * that the time stamps are divided by, reads the settings into g_script and takes the log's path.
 * Without a usable path a log call returns at once. The main window is searched for afresh on each
 * request, so the state in a log line is that of the moment.
 */
#include "stand_in.h"

#include "append_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Script g_script;

namespace {

wchar_t g_logPath[MAX_PATH];
LARGE_INTEGER g_frequency;

void ReadScript()
{
    char text[256];
    DWORD n = GetEnvironmentVariableA("VELMIRO_FAKE_MIDI", text, sizeof text);
    // For a text that does not fit, the call returns the size it needs, not a length; the defaults
    // of g_script then stay.
    if (n == 0 || n >= sizeof text)
        return;
    for (char* item = std::strtok(text, " "); item != nullptr; item = std::strtok(nullptr, " ")) {
        char* eq = std::strchr(item, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        // The settings that turn something on by a word: menutext=empty, settimer=fail, ...
        const struct {
            const char* name;
            const char* word;
            bool Script::*flag;
        } words[] = {{"menutext", "empty", &Script::emptyMenuText},
                     {"settimer", "fail", &Script::timerFails},
                     {"dialog", "fail", &Script::dialogFails},
                     {"wineabout", "remove", &Script::removeWineAbout}};
        bool named = false;
        for (const auto& w : words)
            if (std::strcmp(item, w.name) == 0) {
                g_script.*w.flag = std::strcmp(eq + 1, w.word) == 0;
                named = true;
            }
        if (named)
            continue;
        // Base 0 reads 0x as hexadecimal and a leading 0 as octal: open=0x10 gives 16.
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

} // namespace

void StartStandIn()
{
    QueryPerformanceFrequency(&g_frequency);
    ReadScript();
    DWORD n = GetEnvironmentVariableW(L"VELMIRO_FAKE_MIDI_LOG", g_logPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        g_logPath[0] = L'\0';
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
    // vsnprintf returns the full length even where it cut the text. A line of 3000 characters is
    // brought down to 2046, and the newline then replaces the terminator at that index.
    if (used > static_cast<int>(sizeof line) - 2)
        used = sizeof line - 2;
    line[used++] = '\n';
    AppendLine(g_logPath, line, static_cast<DWORD>(used));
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
