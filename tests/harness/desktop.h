// The servers of a private desktop and the environment its programs start in: an Xvfb display,
// a sound server and, when asked for, a window manager, in a temporary folder of their own that holds their sockets,
// homes, logs and the programs' settings ($XDG_CONFIG_HOME). Programs started in Env() see these servers and no other:
// not the caller's display, nor a sound server or JACK server anyone else runs on the machine.
#pragma once

#include <memory>
#include <string>

#include "process.h"
#include "sound_server.h"
#include "x_display.h"

class Desktop {
public:
    // A sound server by its name (ServerNames()), or "none" for a display alone; a window manager
    // by its name (WindowManagerNames()): "openbox" frames, places and focuses the windows as a
    // desktop's manager does, "none" leaves them as the programs make them.
    explicit Desktop(const std::string& soundServer = "pulseaudio", const std::string& windowManager = "none");
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Empty when every server runs; otherwise what failed.
    const std::string& Error() const { return m_error; }
    const Environment& Env() const { return m_env; }
    // The temporary folder; it goes with the desktop.
    const std::string& Dir() const { return m_dir; }
    const std::string& Display() const { return m_xvfb.Display(); }
    // Null when the desktop has none.
    SoundServer* Sound() { return m_sound.get(); }
    const SoundServer* Sound() const { return m_sound.get(); }

    // The sound server goes away (as when a desktop restarts it) and comes back on the same address.
    void StopSound();
    bool StartSound();

    // The sound servers and window managers a desktop can run, for messages and options.
    static const char* ServerNames();
    static const char* WindowManagerNames();

private:
    std::string m_dir;
    std::string m_error;
    Environment m_env;
    Xvfb m_xvfb;
    Process m_windowManager;
    std::unique_ptr<SoundServer> m_sound;
};
