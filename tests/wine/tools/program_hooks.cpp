// The stand-in's hooks in the program's import table: each replaces one function that Velmiro.exe
// imports from a system DLL, for the program's own calls only. Its calls to OLE, to DrawIcon and to
// GetAsyncKeyState are logged and passed on (the last as one line per poll and one per key found
// set); the string of the About item can be made to read as missing, which no real resource does.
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

} // namespace

void HookProgramImports()
{
    Hook("ole32.dll", "OleUninitialize", &LoggedOleUninitialize, g_oleUninitialize);
    Hook("ole32.dll", "OleInitialize", &LoggedOleInitialize, g_oleInitialize);
    Hook("user32.dll", "DrawIcon", &LoggedDrawIcon, g_drawIcon);
    Hook("user32.dll", "LoadStringW", &ScriptedLoadString, g_loadString);
    Hook("user32.dll", "GetAsyncKeyState", &LoggedGetAsyncKeyState, g_getAsyncKeyState);
}
