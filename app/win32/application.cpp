#include "application.h"

#include "dialog.h"

// The port's box kinds are the Windows flags themselves: they pass to MessageBoxW unchanged.
static_assert(kBoxApplicationModal == MB_OK);
static_assert(kBoxSystemModal == MB_SYSTEMMODAL);

namespace {

Application* g_pApplication = nullptr;

} // namespace

Application::Application()
{
    g_pApplication = this;
}

Application::~Application()
{
    if (g_pApplication == this)
        g_pApplication = nullptr;
}

Application& Application::Current()
{
    return *g_pApplication;
}

HWND Application::MainWindowHandle() const
{
    return m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
}

const std::wstring& Application::AppName()
{
    if (m_appName.empty()) {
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
        m_appName = name;
    }
    return m_appName;
}

int Application::DoMessageBox(const std::wstring& text, UINT flags)
{
    if ((flags & MB_ICONMASK) == 0)
        flags |= MB_ICONEXCLAMATION;
    return MessageBoxW(MainWindowHandle(), text.c_str(), AppName().c_str(), flags);
}

int Application::Run(HINSTANCE instance)
{
    m_hInstance = instance;
    (void)InitInstance();
    return 0;
}

AppMessageBoxes& AppMessageBoxes::Instance()
{
    static AppMessageBoxes boxes;
    return boxes;
}

void AppMessageBoxes::Show(const std::string& text, unsigned flags)
{
    Application::Current().DoMessageBox(Widen(text), flags);
}

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The application object is a global, constructed before the entry point runs.
    return Application::Current().Run(instance);
}
