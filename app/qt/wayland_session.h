// Which of Qt's platforms velmiro's window takes in a Wayland session. Qt takes Wayland itself
// there; where the compositor leaves the frame to the program (GNOME, weston: no
// zxdg_decoration_manager_v1), Qt's own frame offers minimise and maximise buttons, which
// velmiro's window has not, so where an X server is there too (XWayland) velmiro goes through it
// instead, and the compositor frames the window by its X11 hints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The interfaces the compositor at WAYLAND_DISPLAY offers (its registry's globals), or nothing
// where none answers within `wait`. Spoken on the socket directly: no library is loaded for it.
std::optional<std::vector<std::string>> WaylandGlobals(std::chrono::milliseconds wait);

// On Wayland: the window drawn into shared memory, without the OpenGL integration Qt would load
// by default (and without its words that it was not loaded). Before the QApplication.
void DrawWithoutOpenGL();

// Sets QT_QPA_PLATFORM=xcb where the session is Wayland, the compositor draws no frames and an X
// server is there; leaves every other case, and a platform the user named, to Qt. Returns the
// reason for --verbose, empty where nothing was decided.
std::string ChooseWindowPlatform();
