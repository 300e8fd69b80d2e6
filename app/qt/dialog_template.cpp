/*
 * Measures a font once in ForFont and scales dialog units to pixels by the result, and also
 * supplies the font and the icon that dialogs share.
 */
#include "dialog_template.h"

#include <QFontMetrics>
#include <QPixmap>
#include <QStringList>

namespace {

// Rounds half away from zero, as a dialog manager's MulDiv does.
int MulDiv(int number, int numerator, int denominator)
{
    // Widened so that the product cannot overflow an int. Half the denominator is then added away
    // from zero: 7 units at a width of 6 give 42, and (42 + 2) / 4 is 11, while -7 units give -11.
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

DialogBaseUnits DialogBaseUnits::ForFont(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the 52 letters' width by 26 gives twice the average, so adding one and halving
    // rounds it: 338 pixels give 13, then 14 / 2 = 7.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

int DialogBaseUnits::X(int du) const
{
    return MulDiv(du, m_cx, 4);
}

int DialogBaseUnits::Y(int du) const
{
    return MulDiv(du, m_cy, 8);
}

QRect DialogBaseUnits::ToPixels(const DialogRect& r) const
{
    return {X(r.x), Y(r.y), X(r.cx), Y(r.cy)};
}

QFont DialogFont()
{
    QFont font;
    // fontconfig takes the first family it has; the last ones are Debian's Japanese gothics.
    font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("VL PGothic"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL Gothic")});
    font.setPointSize(9);
    return font;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap square(size, size);
        square.fill(Qt::black);
        icon.addPixmap(square);
    }
    return icon;
}
