// The stand-in's observer: a thread inside the program's process that records the main window's
// system menu and icons once it is shown (and, where the script says so, takes Wine's own About
// item out of that menu, as Windows has none), and the icon of every message box. GetSystemMenu is
// refused across processes and icons live in the process that loaded them, so only a thread of
// the program's own can read them.
#include <windows.h>

#include <cwchar>

#include "stand_in.h"

namespace {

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

// An icon's width, and how many of its pixels are not black or are see-through.
void CountPixels(HICON icon, int& size, long& nonBlack, long& transparent)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    size = bitmap.bmWidth;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = bitmap.bmWidth;
    header.bmiHeader.biHeight = -bitmap.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    const int pixels = bitmap.bmWidth * bitmap.bmHeight;
    DWORD* colour = new DWORD[pixels];
    DWORD* mask = new DWORD[pixels];
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, colour, &header, DIB_RGB_COLORS) &&
        GetDIBits(dc, info.hbmMask, 0, bitmap.bmHeight, mask, &header, DIB_RGB_COLORS)) {
        nonBlack = transparent = 0;
        for (int i = 0; i < pixels; ++i) {
            nonBlack += (colour[i] & 0xFFFFFF) != 0;
            transparent += (mask[i] & 0xFFFFFF) != 0;
        }
    }
    ReleaseDC(nullptr, dc);
    delete[] colour;
    delete[] mask;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

// The main window's icons as the window manager and the system ask for them, beside the program's
// icon resource loaded as a shared icon, which gives the very handle the program loaded; and what
// that icon shows. Icons live in the process that loaded them, so this is read from inside.
void RecordIcons(HWND main)
{
    // A send from this thread now and then comes back empty under Wine: ask again a few times
    // before taking "no icon" for an answer.
    auto ask = [main](UINT message, WPARAM which) {
        DWORD_PTR result = 0;
        for (int attempt = 0; attempt < 5 && result == 0; ++attempt) {
            if (attempt > 0)
                Sleep(50);
            SendMessageTimeoutW(main, message, which, 0, SMTO_ABORTIFHUNG, 2000, &result);
        }
        return reinterpret_cast<HICON>(result);
    };
    HICON big = ask(WM_GETICON, ICON_BIG);
    HICON small = ask(WM_GETICON, ICON_SMALL);
    HICON drag = ask(WM_QUERYDRAGICON, 0);
    HICON resource = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    int size = 0;
    long nonBlack = -1, transparent = -1;
    CountPixels(resource, size, nonBlack, transparent);
    Log("icons big=%p small=%p drag=%p resource=%p size=%d nonblack=%ld transparent=%ld", static_cast<void*>(big),
        static_cast<void*>(small), static_cast<void*>(drag), static_cast<void*>(resource), size, nonBlack, transparent);
}

// Wine's own "About Wine" item in every system menu.
constexpr UINT kWineAboutCommand = 0xF141;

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
        if (g_script.removeWineAbout) {
            // The item and the separator above it, which Wine adds and Windows does not have.
            const int at = [&] {
                for (int item = 0; item < count; ++item)
                    if (GetMenuItemID(menu, item) == kWineAboutCommand)
                        return item;
                return -1;
            }();
            if (at > 0 && (GetMenuState(menu, at - 1, MF_BYPOSITION) & MF_SEPARATOR)) {
                DeleteMenu(menu, at, MF_BYPOSITION);
                DeleteMenu(menu, at - 1, MF_BYPOSITION);
            }
            Log("sysmenu removed=%d count=%d", at > 0 ? 1 : 0, GetMenuItemCount(menu));
        }
        RecordIcons(main);
    }
}

} // namespace

void StartObserver()
{
    if (HANDLE thread = CreateThread(nullptr, 0, Observe, nullptr, 0, nullptr))
        CloseHandle(thread);
}
