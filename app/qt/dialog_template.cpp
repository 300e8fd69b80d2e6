#include "dialog_template.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPixmap>
#include <QStringList>

#include <cstddef>

// The dialogs' face built into the program (make_dialog_face.py): the characters of our texts.
extern const std::size_t kDialogFaceSize;
extern const unsigned char kDialogFace[];

namespace {

// The built-in face's family, registered the first time a dialog asks for its font (Qt's font
// database needs the application first); empty if Qt would not take it.
QString BuiltInFaceFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(kDialogFace), static_cast<int>(kDialogFaceSize)));
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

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
    // The first family there is draws the text, and a character it lacks comes from the next one
    // that has it. The built-in face is VL PGothic cut down to our texts: Qt maps and reads some
    // tens of kilobytes of it, where the whole face is four megabytes; a machine without Debian's
    // Japanese gothics still draws our texts in it.
    QStringList families{QStringLiteral("MS UI Gothic")};
    if (const QString builtIn = BuiltInFaceFamily(); !builtIn.isEmpty())
        families << builtIn;
    families << QStringLiteral("VL PGothic") << QStringLiteral("IPAPGothic") << QStringLiteral("Noto Sans CJK JP")
             << QStringLiteral("VL Gothic");
    font.setFamilies(families);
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
