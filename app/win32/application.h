// The application object as our dialog layer knows it: the start-up that the entry point runs,
// the main window, and the application message box through which the MIDI port reports.
#pragma once

#include <string>

#include <windows.h>

#include "midi/message_boxes.h"

class Dialog;

class Application {
public:
    // Exactly one exists, a global object; the entry point finds it through Current().
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application();

    // The start-up. The process ends when it returns, whatever it returns: the application
    // runs no message loop of its own.
    virtual BOOL InitInstance() = 0;

    static Application& Current();
    HINSTANCE Instance() const { return m_hInstance; }

    // The dialog whose window, from the moment it exists until it is destroyed, owns the
    // application's message boxes and the dialogs that name no parent.
    void SetMainWindow(Dialog* window) { m_pMainWnd = window; }
    Dialog* MainWindow() const { return m_pMainWnd; }
    HWND MainWindowHandle() const;

    // Only recorded: nothing is ever read or written under the key.
    void SetRegistryKey(const wchar_t* key) { m_registryKey = key; }

    // The executable's file name without its extension: the caption of every message box.
    const std::wstring& AppName();

    // A modal box with the text and flags, owned by the main window; the exclamation icon
    // is added when the flags name none. Returns the button pressed.
    int DoMessageBox(const std::wstring& text, UINT flags);

    // The entry point's work; returns the process exit status.
    int Run(HINSTANCE instance);

private:
    HINSTANCE m_hInstance = nullptr;
    Dialog* m_pMainWnd = nullptr;
    const wchar_t* m_registryKey = nullptr;
    std::wstring m_appName;
};

// The MIDI port's message boxes on Windows: the application message box, fed UTF-8.
class AppMessageBoxes final : public MessageBoxes {
public:
    static AppMessageBoxes& Instance();
    void Show(const std::string& text, unsigned flags) override;
};

// UTF-8 to UTF-16, the form every text takes on its way to Windows.
std::wstring Widen(const std::string& utf8);
