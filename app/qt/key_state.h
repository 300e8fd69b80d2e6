// The key-poll tick's view of the six strike keys: down now, or pressed since the previous tick.
// Keys are the physical main-row digits, found by native scan code, so that every keyboard
// layout strikes with the same keys; keypad digits never count.
#pragma once

#include <QObject>

#include <array>
#include <cstdint>

#include "app/common/key_state_query.h"
#include "core/strike_rules.h"

class QKeyEvent;
struct xcb_connection_t;

// XKB keycodes (evdev code + 8) of the main-row keys 1, 2, 3, 0, 9, 8: what both X11 and
// Wayland report as a key event's native scan code.
inline constexpr std::array<std::uint32_t, 6> kStrikeScanCodes{10, 11, 12, 19, 18, 17};

// The strike key a key event is for, as an index in sampling order, or -1. Where the platform
// gives no scan code (offscreen, some test drivers) the digit itself decides, keypad excluded;
// beyond X11 a strike digit typed through any keymap (a virtual keyboard's) decides first.
int StrikeKeyIndex(const QKeyEvent& event);

// The desktop's key state. On X11 the server's global key map (down now, focused or not); on
// any other platform, which offers no global key state, the keys seen down while the program
// has the focus. On both, a latch of presses seen since the previous tick, so that a tap
// between two ticks still strikes once.
class DesktopKeyState : public QObject, public KeyStateQuery {
public:
    // Watches every key event of the application; must outlive no QApplication.
    DesktopKeyState();
    ~DesktopKeyState() override;

    KeySnapshot Sample() override;
    bool HasGlobalKeyMap() const { return m_x11 != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The keys down now: the X server's global key map, else those seen down while focused.
    virtual std::array<bool, 6> KeysDownNow();

private:
    std::array<bool, 6> GlobalKeysDown();

    xcb_connection_t* m_x11 = nullptr;
    std::array<bool, 6> m_pressedSinceSample{};
    // Down at the latest sample, and not released since: the server's key map can show a press
    // before its event reaches us, and that press has struck already.
    std::array<bool, 6> m_downAtSample{};
    std::array<bool, 6> m_focusedDown{};
    std::array<quint64, 6> m_releasedAt{}; // event time of each key's latest release
};
