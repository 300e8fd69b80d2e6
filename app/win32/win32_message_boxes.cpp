#include "win32_message_boxes.h"

#include <windows.h>

#include "dialog.h"

// The port's box kinds are the Windows flags themselves: they pass to MessageBoxW unchanged.
static_assert(kBoxApplicationModal == MB_OK);
static_assert(kBoxSystemModal == MB_SYSTEMMODAL);

namespace {

// The executable's file name without its extension: the caption of every box.
std::wstring AppName()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    return name;
}

// UTF-8 to UTF-16, the form every text takes on its way to Windows.
std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

} // namespace

void Win32MessageBoxes::Show(const std::string& text, unsigned flags)
{
    if ((flags & MB_ICONMASK) == 0)
        flags |= MB_ICONEXCLAMATION;
    HWND owner = m_owner ? m_owner->GetSafeHwnd() : nullptr;
    (void)MessageBoxW(owner, Widen(text).c_str(), AppName().c_str(), flags);
}
