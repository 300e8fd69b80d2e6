/*
 * Tells velmiro's windows apart by caption and dialog flag, and turns a strike input's index into
 * its key, keycode or button position. The index goes unchecked into parallel tables, so it must
 * be in their range.
 */
#include "velmiro_ui.h"

#include <cmath>

#include "app/common/window_template.h"
#include "app/qt/key_state.h"

namespace {

using namespace window_template;

// Scales the centre of a control from dialog units to pixels, each axis by its own ratio. In a
// template 200 units wide shown 400 pixels wide, a control at x 10 with width 50 gives (10 + 25) *
// 400 / 200 = 70 pixels from the window's left edge.
QPoint CentreOf(const QRect& window, const DialogRect& r)
{
    return {window.x() + int(std::lround((r.x + r.cx / 2.0) * window.width() / kMainDialog.rect.cx)),
            window.y() + int(std::lround((r.y + r.cy / 2.0) * window.height() / kMainDialog.rect.cy))};
}

} // namespace

bool IsMainWindow(const TopLevel& w)
{
    return w.title == QStringLiteral("Velmiro") && !w.dialog;
}

bool IsBox(const TopLevel& w)
{
    return w.title == QStringLiteral("Velmiro") && w.dialog;
}

bool IsAbout(const TopLevel& w)
{
    return w.title == QStringLiteral("バージョン情報 Velmiro") && w.dialog;
}

bool IsVelmiro(const TopLevel& w)
{
    return w.title.contains(QStringLiteral("Velmiro"));
}

Place PlaceOf(Side side)
{
    return side == Side::WrestlerA ? Place::Left : Place::Right;
}

QString Name(StrikeStrength strength)
{
    return QLatin1String(strength == StrikeStrength::Big      ? "big"
                         : strength == StrikeStrength::Medium ? "medium"
                                                              : "small");
}

std::string KeyOf(std::size_t input)
{
    return std::string(1, kStrikeInputs[input].key);
}

std::uint8_t KeyCodeOf(std::size_t input)
{
    return static_cast<std::uint8_t>(kStrikeScanCodes[input]);
}

QPoint ButtonMap::Strike(std::size_t input) const
{
    return CentreOf(m_window, FindControl(kMainDialog, kStrikeButtonIds[input])->rect);
}

QPoint ButtonMap::Ok() const
{
    return CentreOf(m_window, FindControl(kMainDialog, kIdOk)->rect);
}
