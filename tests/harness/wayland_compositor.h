// A headless Wayland compositor for the end-to-end tests, beside a desktop's Xvfb and sound
// server: sway (wlroots; it draws the windows' frames, xdg-decoration), or weston (desktop shell;
// it leaves frames to the programs) with its XWayland. Seen and driven as a player would: sway's
// tree (swaymsg) and screen (grim) and a virtual keyboard with its own keymap (wtype); weston's
// screen (weston-screenshooter) and its XWayland display, where X11's tools work.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

class WaylandCompositor {
public:
    // "sway" or "weston"; `dir` a private folder for its runtime files, home and log. sway will
    // not run as root: there it runs as nobody, its sockets open to the tests (root).
    WaylandCompositor(const std::string& kind, const std::string& dir);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    static const char* Kinds() { return "sway, weston"; }

    // Empty once it runs; otherwise why not.
    const std::string& Error() const { return m_error; }
    const std::string& Kind() const { return m_kind; }
    // A program of the session: WAYLAND_DISPLAY (an absolute path), XDG_SESSION_TYPE and, where
    // the compositor has XWayland, DISPLAY added to `base`.
    Environment ClientEnvironment(const Environment& base) const;
    // weston's XWayland display (":1"), empty for sway.
    const std::string& XDisplayName() const { return m_xDisplay; }

    // sway: its top-level windows by title, with their place on the screen, frame included.
    struct Window {
        std::string title, appId;
        QRect rect;
        bool focused = false;
    };
    std::vector<Window> Windows() const;
    std::optional<Window> WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) const;
    bool WaitForNoWindow(const std::string& title, std::chrono::milliseconds timeout) const;
    // sway: asks the window to close, as its close binding does.
    bool Close(const std::string& title) const;

    // The whole screen.
    QImage Screenshot() const;
    // Keys typed through a virtual keyboard with its own keymap (wtype's arguments: "1",
    // "-k", "Menu", "-P", "0", "-s", "550", "-p", "0"). sway only.
    bool Type(const std::vector<std::string>& args) const;

private:
    Environment ToolEnvironment() const;
    bool StartSway();
    bool StartWeston();

    std::string m_kind, m_dir, m_runtime, m_socket, m_swaySocket, m_xDisplay, m_error;
    Process m_compositor;
    Process m_keyboard; // sway's seat keyboard, a virtual one
};
