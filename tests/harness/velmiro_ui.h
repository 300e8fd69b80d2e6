// velmiro as the harness meets it from outside: its windows, told apart by caption and kind,
// where its buttons sit on the screen, and which key and which side each strike input is.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio_analysis.h"
#include "core/strike_rules.h"
#include "x_display.h"

bool IsMainWindow(const TopLevel& w);
// A message box: the detail box or the numbered box.
bool IsBox(const TopLevel& w);
bool IsAbout(const TopLevel& w);
// Any window of velmiro's.
bool IsVelmiro(const TopLevel& w);

// Player A strikes on the left, player B on the right.
Place PlaceOf(Side side);
QString Name(StrikeStrength strength);
// What xdotool types for a strike input: its main-row digit.
std::string KeyOf(std::size_t input);
// The X keycode of a strike input's key, the one velmiro reads in the key map.
std::uint8_t KeyCodeOf(std::size_t input);

// Screen positions of the main window's buttons, scaled from the window's size on screen and
// its template in dialog units, so they hold whatever font sets the window's size.
class ButtonMap {
public:
    explicit ButtonMap(const QRect& window) : m_window(window) {}
    // The strike button of kStrikeInputs[input].
    QPoint Strike(std::size_t input) const;
    QPoint Ok() const;

private:
    QRect m_window;
};
