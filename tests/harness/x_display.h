// The X side of a private desktop: an Xvfb server on a display number it picks itself, and a
// client connection that sees the top-level windows, grabs them, and makes the requests a
// user's window manager would make (focus, close). Unless the desktop starts one, no window
// manager runs, so nothing else moves or decorates the windows.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

struct xcb_connection_t;

// Xvfb, started with -displayfd so that it takes a free display number and says which once it
// listens: runs side by side never collide, and no number is guessed.
class Xvfb {
public:
    // Errors go to `log` when given.
    bool Start(std::string* why, const std::string& log = {});
    void Stop() { m_process.End(); }
    // ":N" once started.
    const std::string& Display() const { return m_display; }
    Process& Server() { return m_process; }

private:
    Process m_process;
    std::string m_display;
};

struct TopLevel {
    std::uint32_t id = 0; // the program's own window, inside its frame when a window manager runs
    QString title;
    QRect geometry;          // on the screen, without the frame
    QRect frame;             // on the screen, with the window manager's frame; `geometry` when none
    bool dialog = false;     // _NET_WM_WINDOW_TYPE_DIALOG, as message and About boxes are
    bool staysOnTop = false; // _NET_WM_STATE_ABOVE
    bool hasFocus = false;
};

using WindowMatch = std::function<bool(const TopLevel&)>;

class XDisplay {
public:
    using Clock = std::chrono::steady_clock;

    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // `display` as in DISPLAY; empty for the caller's DISPLAY.
    bool Connect(const std::string& display, std::string* why);
    bool Connected() const { return m_c != nullptr; }
    // True once a window manager has announced itself on the display (EWMH).
    bool WaitForWindowManager(std::chrono::milliseconds timeout);
    // The screen's work area, as the window manager gives it, or the whole screen.
    QRect WorkArea();

    // The mapped top-level windows, bottom to top.
    std::vector<TopLevel> Windows();
    std::optional<TopLevel> WaitForWindow(const WindowMatch& match,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True once no mapped window matches.
    bool WaitForNoWindow(const WindowMatch& match, std::chrono::milliseconds timeout);
    QImage Grab(const TopLevel& window);
    // WM_DELETE_WINDOW, as a window manager sends for the close button.
    void RequestClose(std::uint32_t window);
    // Gives the window the input focus and waits (up to 2 s) until it has it.
    void Focus(std::uint32_t window);

    // For timing what a user meets, by events read as they come rather than by polling:
    // start watching, then wait for the next mapped top-level window with this exact caption
    // (as mapped, or as captioned when the caption comes later); `alive` is asked between
    // events. The window, with the moment its map or caption was read, or 0.
    void WatchTopLevels();
    std::uint32_t WaitForMappedWindow(const std::string& caption, Clock::time_point deadline,
                                      const std::function<bool()>& alive, Clock::time_point* mappedAt);
    // Key presses on one window, and the moment this client reads the next one.
    void WatchKeyPresses(std::uint32_t window);
    bool WaitForKeyPress(Clock::time_point deadline, const std::function<bool()>& alive, Clock::time_point* at);
    // Drops the events that came in meanwhile.
    void DropEvents();

    // A click as a player makes it, through the XTest extension: the pointer to (x, y), the left
    // button pressed and, `hold` later, released. The moment the release went to the server,
    // which is the event that strikes a push button. False where the server has no XTest.
    bool Click(int x, int y, Clock::time_point* released,
               std::chrono::milliseconds hold = std::chrono::milliseconds(5));
    // Keys pressed or released together, through the XTest extension: all of `keycodes` in one
    // flush under a server grab, so that nothing reading the server's key map meanwhile can find
    // some down and others not, as it can between the separate sends of xdotool. False where the
    // server has no XTest.
    bool PressKeys(const std::vector<std::uint8_t>& keycodes, bool down);
    // The keys pressed together and, `hold` later, released together; the moment the releases
    // went to the server.
    bool TapKeys(const std::vector<std::uint8_t>& keycodes, std::chrono::milliseconds hold,
                 Clock::time_point* released);

private:
    std::uint32_t Atom(const char* name);
    std::string Title(std::uint32_t window);
    // The program's window in a top-level window: itself, or under a window manager the window
    // with WM_STATE in its frame; 0 for a window manager's own window.
    std::uint32_t ClientIn(std::uint32_t topLevel, bool managed);
    // Hands each event, with the moment it was read, to `handle` until it returns true, the
    // deadline passes or `alive` says no.
    void Pump(Clock::time_point deadline, const std::function<bool()>& alive,
              const std::function<bool(void* event, Clock::time_point at)>& handle);

    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_netWmName = 0, m_utf8 = 0, m_type = 0, m_dialog = 0, m_state = 0, m_above = 0, m_wmProtocols = 0,
                  m_wmDelete = 0, m_wmState = 0, m_wmCheck = 0, m_workArea = 0;
};
