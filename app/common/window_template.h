// The program's two dialog templates, the main window IDD_MAIN and the About box IDD_ABOUT, and
// the string of the About item: every id, text, style and position, in dialog units, stated
// once. The Qt windows are built from them. Velmiro.exe's resource script states the same for
// windres, which reads no C++; a test holds the script against this, and the Wine test the built
// executable.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/strike_rules.h"

namespace window_template {

// Resource ids, and the control ids: the dialog's own OK button (IDOK, a macro of the Windows
// headers), the strike buttons, and the id of controls the code never addresses.
enum : int { IDD_ABOUT = 100, IDS_ABOUT_MENU = 101, IDD_MAIN = 102, IDI_APP = 128 };
enum : int {
    kIdOk = 1,
    IDC_A_BIG = 1000,
    IDC_A_MEDIUM,
    IDC_A_SMALL,
    IDC_B_BIG,
    IDC_B_MEDIUM,
    IDC_B_SMALL,
    IDC_STATIC = -1,
};

// The window styles the templates use, with Windows' values, named here (after Windows' names,
// which are macros there) so that no platform's header is needed to read them.
namespace style {
constexpr std::uint32_t kWsPopup = 0x80000000;
constexpr std::uint32_t kWsChild = 0x40000000;
constexpr std::uint32_t kWsVisible = 0x10000000;
constexpr std::uint32_t kWsCaption = 0x00C00000;
constexpr std::uint32_t kWsSysMenu = 0x00080000;
constexpr std::uint32_t kWsGroup = 0x00020000;
constexpr std::uint32_t kWsTabStop = 0x00010000;
constexpr std::uint32_t kDsModalFrame = 0x80;
constexpr std::uint32_t kDsSetFont = 0x40;
constexpr std::uint32_t kDsFixedSys = 0x08;
constexpr std::uint32_t kWsExAppWindow = 0x00040000;
constexpr std::uint32_t kBsPushButton = 0x0;
constexpr std::uint32_t kBsDefPushButton = 0x1;
constexpr std::uint32_t kBsGroupBox = 0x7;
constexpr std::uint32_t kBsTypeMask = 0xF;
constexpr std::uint32_t kSsLeft = 0x0;
constexpr std::uint32_t kSsIcon = 0x3;
constexpr std::uint32_t kSsNoPrefix = 0x80;
} // namespace style

// A position and size in dialog units.
struct DialogRect {
    int x, y, cx, cy;
};

// The predefined window classes, by the ordinals templates name them with.
enum class ControlClass : std::uint16_t { Button = 0x0080, Static = 0x0082 };

struct Control {
    int id;
    ControlClass windowClass;
    std::string_view text; // UTF-8; empty for an icon
    int icon;              // the icon resource an icon control shows; 0 for none
    std::uint32_t style;   // kWsChild and kWsVisible included
    DialogRect rect;
};

struct Dialog {
    int id;
    std::string_view caption;
    DialogRect rect;
    std::uint32_t style, exStyle;
    std::string_view font; // 9 point, weight 0, not italic, DEFAULT_CHARSET (1)
    int pointSize;
    std::span<const Control> controls; // in template order, which is also the tab order
};

namespace detail {
using namespace style;
constexpr std::uint32_t kChild = kWsChild | kWsVisible;
constexpr std::uint32_t kMainStyle = kWsPopup | kWsVisible | kWsCaption | kWsSysMenu | kDsModalFrame | kDsSetFont;
constexpr std::uint32_t kAboutStyle = kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame | kDsSetFont | kDsFixedSys;

inline constexpr std::array<Control, 9> kMainControls{{
    {kIdOk, ControlClass::Button, "OK", 0, kChild | kBsDefPushButton | kWsTabStop, {113, 174, 95, 30}},
    {IDC_STATIC, ControlClass::Button, "力士Ａ", 0, kChild | kBsGroupBox, {7, 18, 144, 139}},
    {IDC_STATIC, ControlClass::Button, "力士Ｂ", 0, kChild | kBsGroupBox, {167, 17, 144, 139}},
    {IDC_A_BIG, ControlClass::Button, "大 KEY=1", 0, kChild | kBsPushButton | kWsTabStop, {18, 39, 109, 30}},
    {IDC_A_MEDIUM, ControlClass::Button, "中 KEY=2", 0, kChild | kBsPushButton | kWsTabStop, {19, 80, 109, 30}},
    {IDC_A_SMALL, ControlClass::Button, "小 KEY=3", 0, kChild | kBsPushButton | kWsTabStop, {19, 123, 109, 30}},
    {IDC_B_BIG, ControlClass::Button, "大 KEY=0", 0, kChild | kBsPushButton | kWsTabStop, {185, 37, 109, 30}},
    {IDC_B_MEDIUM, ControlClass::Button, "中 KEY=9", 0, kChild | kBsPushButton | kWsTabStop, {186, 78, 109, 30}},
    {IDC_B_SMALL, ControlClass::Button, "小 KEY=8", 0, kChild | kBsPushButton | kWsTabStop, {186, 121, 109, 30}},
}};

inline constexpr std::array<Control, 4> kAboutControls{{
    {IDC_STATIC, ControlClass::Static, "", IDI_APP, kChild | kSsIcon, {14, 14, 21, 20}},
    {IDC_STATIC,
     ControlClass::Static,
     "Velmiro, Version 1.0",
     0,
     kChild | kSsLeft | kSsNoPrefix | kWsGroup,
     {42, 14, 114, 8}},
    {IDC_STATIC, ControlClass::Static, "Copyright (C) 2026 Velmiro", 0, kChild | kSsLeft | kWsGroup, {42, 26, 114, 8}},
    {kIdOk, ControlClass::Button, "OK", 0, kChild | kBsDefPushButton | kWsTabStop | kWsGroup, {113, 41, 50, 14}},
}};
} // namespace detail

// Both in "MS UI Gothic", 9 point.
inline constexpr Dialog kMainDialog{
    IDD_MAIN,       "Velmiro", {0, 0, 318, 211},     detail::kMainStyle, style::kWsExAppWindow,
    "MS UI Gothic", 9,         detail::kMainControls};
inline constexpr Dialog kAboutDialog{
    IDD_ABOUT, "バージョン情報 Velmiro", {0, 0, 170, 62}, detail::kAboutStyle, 0, "MS UI Gothic",
    9,         detail::kAboutControls};

// String IDS_ABOUT_MENU: the main window's system-menu item for the About box; A is its access key.
inline constexpr std::string_view kAboutMenuText = "バージョン情報 Velmiro(&A)...";

// The strike buttons' ids, in the order of kStrikeInputs.
inline constexpr std::array<int, 6> kStrikeButtonIds{IDC_A_BIG, IDC_A_MEDIUM, IDC_A_SMALL,
                                                     IDC_B_BIG, IDC_B_MEDIUM, IDC_B_SMALL};

// The input a strike button stands for, or nullptr for any other id.
constexpr const StrikeInput* StrikeInputForButton(int buttonId)
{
    for (std::size_t i = 0; i < kStrikeButtonIds.size(); ++i)
        if (kStrikeButtonIds[i] == buttonId)
            return &kStrikeInputs[i];
    return nullptr;
}

// The control of a template with that id; the first of them for IDC_STATIC. Null where none has it.
constexpr const Control* FindControl(const Dialog& dialog, int id)
{
    for (const Control& control : dialog.controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

} // namespace window_template
