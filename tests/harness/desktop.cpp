#include "desktop.h"

#include <unistd.h>

#include <filesystem>

Desktop::Desktop(const std::string& soundServer, const std::string& windowManager)
{
    m_env = Environment::System();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                             "DBUS_SESSION_BUS_ADDRESS"})
        m_env.Unset(name);
    // A JACK server by a name of our own, which runs only when this desktop starts it; and never
    // one started on demand.
    m_env.Set("JACK_DEFAULT_SERVER", "velmiro-desktop-" + std::to_string(::getpid()));
    m_env.Set("JACK_NO_START_SERVER", "1");

    char pattern[] = "/tmp/velmiro-desktop.XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_error = "no temporary folder";
        return;
    }
    m_dir = pattern;
    const std::string run = m_dir + "/run";
    std::filesystem::create_directory(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    m_env.Set("XDG_RUNTIME_DIR", run);
    // Settings that programs keep (velmiro's remembered choices among them) stay with this
    // desktop: no run reads the user's own, or leaves any behind.
    m_env.Set("XDG_CONFIG_HOME", m_dir + "/config");

    if (!m_xvfb.Start(&m_error, m_dir + "/xvfb.log"))
        return;
    m_env.Set("DISPLAY", m_xvfb.Display());
    if (windowManager == "openbox") {
        // Its settings come from the system's defaults, as the folder named above holds none.
        Process::Options options;
        options.env = m_env;
        options.out = options.err = Redirect::File(m_dir + "/openbox.log");
        XDisplay x;
        if (!m_windowManager.Start({"openbox", "--sm-disable"}, options))
            m_error = "openbox: " + m_windowManager.Error();
        else if (!x.Connect(m_xvfb.Display(), &m_error) || !x.WaitForWindowManager(std::chrono::seconds(10)))
            m_error = "openbox did not take the display (see " + m_dir + "/openbox.log)";
        if (!m_error.empty())
            return;
    } else if (windowManager != "none") {
        m_error = "no such window manager: " + windowManager + " (" + WindowManagerNames() + ")";
        return;
    }
    if (soundServer != "none" && !(m_sound = NewSoundServer(soundServer, m_dir + "/" + soundServer, m_env))) {
        m_error = "no such sound server: " + soundServer + " (" + ServerNames() + ")";
        return;
    }
    if (m_sound) {
        m_sound->AddClientEnvironment(m_env);
        StartSound();
    }
}

Desktop::~Desktop()
{
    m_sound.reset();
    m_windowManager.End();
    m_xvfb.Stop();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

const char* Desktop::ServerNames()
{
    return "pulseaudio, pipewire, jack, none";
}

const char* Desktop::WindowManagerNames()
{
    return "none, openbox";
}

void Desktop::StopSound()
{
    if (m_sound)
        m_sound->Stop();
}

bool Desktop::StartSound()
{
    if (!m_sound)
        return false;
    std::string why;
    if (!m_sound->Start(&why)) {
        m_error = m_sound->Name() + ": " + why;
        return false;
    }
    m_error.clear();
    return true;
}
