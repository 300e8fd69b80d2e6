// The stand-in's hooks in the program's import table: each replaces one function that Velmiro.exe
// imports from a system DLL, for the program's own calls only. Its calls to OLE, to DrawIcon, to
// GetAsyncKeyState (one line per poll and one per key found set), to AppendMenuW, to SetTimer and
// KillTimer, its WM_SETICON messages and its calls of the dialog manager's default handling are
// logged and passed on. The string of the About item can be made to read as missing, SetTimer to
// fail and the creation of a dialog window to fail, which no real system does here.
#include <windows.h>

#include <ole2.h>

#include <cstring>

#include "stand_in.h"

namespace {

// Velmiro.exe's import slot for `function` of `dll`, or null.
void** ImportSlot(const char* dll, const char* function)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0)
            continue;
        auto* names =
            reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Puts `replacement` into the slot; `original` gets what was there. A function the program does
// not import is left alone, and the log says so.
template <class F> void Hook(const char* dll, const char* function, F replacement, F& original)
{
    void** slot = ImportSlot(dll, function);
    if (slot == nullptr) {
        Log("hook missing %s!%s", dll, function);
        return;
    }
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    original = reinterpret_cast<F>(*slot);
    *slot = reinterpret_cast<void*>(replacement);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

decltype(&OleUninitialize) g_oleUninitialize;
decltype(&OleInitialize) g_oleInitialize;
decltype(&DrawIcon) g_drawIcon;
decltype(&LoadStringW) g_loadString;
decltype(&GetAsyncKeyState) g_getAsyncKeyState;
decltype(&AppendMenuW) g_appendMenu;
decltype(&SendMessageW) g_sendMessage;
decltype(&SetTimer) g_setTimer;
decltype(&KillTimer) g_killTimer;
decltype(&DefDlgProcW) g_defDlgProc;
decltype(&CreateDialogParamW) g_createDialogParam;

void Utf8(const wchar_t* text, char* out, int size)
{
    if (text == nullptr || WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr) == 0)
        out[0] = '\0';
}

void WINAPI LoggedOleUninitialize()
{
    Log("OleUninitialize");
    g_oleUninitialize();
}

HRESULT WINAPI LoggedOleInitialize(LPVOID reserved)
{
    Log("OleInitialize arg=%s", reserved ? "other" : "null");
    return g_oleInitialize(reserved);
}

// With the window's client area and the icon size at that moment, so that the test can tell
// where the icon belongs.
BOOL WINAPI LoggedDrawIcon(HDC dc, int x, int y, HICON icon)
{
    RECT client{};
    if (HWND main = MainWindow())
        GetClientRect(main, &client);
    BOOL drawn = g_drawIcon(dc, x, y, icon);
    Log("DrawIcon x=%d y=%d icon=%p client=%ldx%ld iconsize=%dx%d drawn=%d", x, y, static_cast<void*>(icon),
        client.right - client.left, client.bottom - client.top, GetSystemMetrics(SM_CXICON),
        GetSystemMetrics(SM_CYICON), drawn ? 1 : 0);
    return drawn;
}

int WINAPI ScriptedLoadString(HINSTANCE instance, UINT id, LPWSTR buffer, int size)
{
    if (id == 101 && g_script.emptyMenuText) {
        if (buffer && size > 0)
            buffer[0] = L'\0';
        return 0;
    }
    return g_loadString(instance, id, buffer, size);
}

// One line per poll (the program asks for key 1 first), and each key it finds set.
SHORT WINAPI LoggedGetAsyncKeyState(int key)
{
    SHORT state = g_getAsyncKeyState(key);
    if (key == '1')
        Log("poll");
    if (state != 0)
        Log("keystate key=0x%02X state=0x%04X", key, static_cast<unsigned short>(state));
    return state;
}

BOOL WINAPI LoggedAppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    char utf8[512] = "";
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_POPUP)))
        Utf8(text, utf8, sizeof utf8);
    BOOL done = g_appendMenu(menu, flags, id, text);
    Log("AppendMenu flags=0x%X id=0x%04llX -> %d win=%s text=%s", flags, static_cast<unsigned long long>(id),
        done ? 1 : 0, MainState(), utf8);
    return done;
}

LRESULT WINAPI LoggedSendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETICON)
        Log("WM_SETICON which=%s icon=%p win=%s", wParam == ICON_BIG ? "big" : "small", reinterpret_cast<void*>(lParam),
            MainState());
    return g_sendMessage(hwnd, message, wParam, lParam);
}

UINT_PTR WINAPI ScriptedSetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC procedure)
{
    UINT_PTR result = g_script.timerFails ? 0 : g_setTimer(hwnd, id, ms, procedure);
    Log("SetTimer id=%llu ms=%u proc=%s -> %llu win=%s", static_cast<unsigned long long>(id), ms,
        procedure ? "other" : "null", static_cast<unsigned long long>(result), MainState());
    return result;
}

BOOL WINAPI LoggedKillTimer(HWND hwnd, UINT_PTR id)
{
    BOOL done = g_killTimer(hwnd, id);
    Log("KillTimer id=%llu -> %d win=%s", static_cast<unsigned long long>(id), done ? 1 : 0, MainState());
    return done;
}

// The program's own calls of the default handling: logged before it runs, and after.
LRESULT WINAPI LoggedDefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Log("DefDlgProc msg=0x%04X", message);
    LRESULT result = g_defDlgProc(hwnd, message, wParam, lParam);
    Log("DefDlgProc-done msg=0x%04X", message);
    return result;
}

HWND WINAPI ScriptedCreateDialogParam(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM param)
{
    HWND hwnd = g_script.dialogFails ? nullptr : g_createDialogParam(instance, name, owner, procedure, param);
    Log("CreateDialogParam template=%llu -> %s", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(name)),
        hwnd ? "window" : "null");
    return hwnd;
}

} // namespace

void HookProgramImports()
{
    Hook("ole32.dll", "OleUninitialize", &LoggedOleUninitialize, g_oleUninitialize);
    Hook("ole32.dll", "OleInitialize", &LoggedOleInitialize, g_oleInitialize);
    Hook("user32.dll", "DrawIcon", &LoggedDrawIcon, g_drawIcon);
    Hook("user32.dll", "LoadStringW", &ScriptedLoadString, g_loadString);
    Hook("user32.dll", "GetAsyncKeyState", &LoggedGetAsyncKeyState, g_getAsyncKeyState);
    Hook("user32.dll", "AppendMenuW", &LoggedAppendMenu, g_appendMenu);
    Hook("user32.dll", "SendMessageW", &LoggedSendMessage, g_sendMessage);
    Hook("user32.dll", "SetTimer", &ScriptedSetTimer, g_setTimer);
    Hook("user32.dll", "KillTimer", &LoggedKillTimer, g_killTimer);
    Hook("user32.dll", "DefDlgProcW", &LoggedDefDlgProc, g_defDlgProc);
    Hook("user32.dll", "CreateDialogParamW", &ScriptedCreateDialogParam, g_createDialogParam);
}
