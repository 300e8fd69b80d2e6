#include "application.h"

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

int Application::Run(HINSTANCE instance)
{
    m_hInstance = instance;
    (void)InitInstance();
    return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The application object is a global, constructed before the entry point runs.
    return Application::Current().Run(instance);
}
