// The main window's template, IDD_MAIN, in dialog units: what the window is built from, and
// where the end-to-end tests find its buttons. Velmiro.exe's resource script states the same
// template for windres. The small differences between the columns are the template's own.
#pragma once

#include <array>

#include "dialog_template.h"

inline constexpr DialogRect kMainSize{0, 0, 318, 211};
inline constexpr DialogRect kOkRect{113, 174, 95, 30};
inline constexpr DialogRect kGroupARect{7, 18, 144, 139};
inline constexpr DialogRect kGroupBRect{167, 17, 144, 139};
// In the order of kStrikeInputs.
inline constexpr std::array<DialogRect, 6> kStrikeButtonRects{{
    {18, 39, 109, 30},
    {19, 80, 109, 30},
    {19, 123, 109, 30},
    {185, 37, 109, 30},
    {186, 78, 109, 30},
    {186, 121, 109, 30},
}};
