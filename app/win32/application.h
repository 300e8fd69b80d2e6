// The application object as the entry point knows it: one global object whose start-up runs
// the whole program. It knows nothing of the dialogs; the start-up hands them what they need.
#pragma once

#include <windows.h>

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

    // Only recorded: nothing is ever read or written under the key.
    void SetRegistryKey(const wchar_t* key) { m_registryKey = key; }

    // The entry point's work; returns the process exit status.
    int Run(HINSTANCE instance);

private:
    HINSTANCE m_hInstance = nullptr;
    const wchar_t* m_registryKey = nullptr;
};
