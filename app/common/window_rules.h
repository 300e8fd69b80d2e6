// The main window's small decisions, kept free of any toolkit's types so that both programs
// share them and they can be checked anywhere: the About command test, which key-downs the key
// filter takes, where the minimised icon is drawn, and where a dialog is centred.
#pragma once

#include <cstdint>

#include "core/strike_rules.h"

namespace window_rules {

constexpr unsigned kVkReturn = 0x0D;
constexpr unsigned kVkEscape = 0x1B;

// The system-menu command that opens the About box. The system reserves the low four bits
// of a command id for its own use, so they are ignored when it comes back.
constexpr unsigned IDM_ABOUT = 0x0010;
constexpr unsigned kSysCommandMask = 0xFFF0;

constexpr bool IsAboutCommand(std::uint64_t commandId)
{
    return (static_cast<unsigned>(commandId) & kSysCommandMask) == IDM_ABOUT;
}

enum class KeyDownFilter {
    Dispatch, // skip the dialog manager: the key-down goes to the focused control as it is
    Swallow,  // neither translated nor dispatched
    DialogManager,
};

// Enter and Escape must not end the window; the strike keys must reach no control (they
// strike through the poll alone). The key code is compared whole, as the message carries it.
constexpr KeyDownFilter FilterKeyDown(std::uint64_t keyCode)
{
    if (keyCode == kVkReturn || keyCode == kVkEscape)
        return KeyDownFilter::Dispatch;
    if (keyCode <= 0xFFFFFFFFu && IsStrikeKey(static_cast<unsigned>(keyCode)))
        return KeyDownFilter::Swallow;
    return KeyDownFilter::DialogManager;
}

struct Point {
    std::int32_t x;
    std::int32_t y;
    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    constexpr std::int32_t Width() const { return right - left; }
    constexpr std::int32_t Height() const { return bottom - top; }
};

// Centred in the client area; signed division truncates toward zero, so an icon larger
// than the area by an odd amount sits at -1, not -2.
constexpr Point MinimisedIconOrigin(const Rect& client, std::int32_t iconWidth, std::int32_t iconHeight)
{
    return {(client.Width() - iconWidth + 1) / 2, (client.Height() - iconHeight + 1) / 2};
}

// Top-left corner for a window of the given size centred over `over`, then moved just far
// enough to lie inside `bounds` (the monitor's work area); the top-left edge wins when the
// window is larger than the bounds.
constexpr Point CentredOrigin(const Rect& over, std::int32_t width, std::int32_t height, const Rect& bounds)
{
    std::int32_t x = over.left + (over.Width() - width) / 2;
    std::int32_t y = over.top + (over.Height() - height) / 2;
    if (x + width > bounds.right)
        x = bounds.right - width;
    if (x < bounds.left)
        x = bounds.left;
    if (y + height > bounds.bottom)
        y = bounds.bottom - height;
    if (y < bounds.top)
        y = bounds.top;
    return {x, y};
}

} // namespace window_rules
