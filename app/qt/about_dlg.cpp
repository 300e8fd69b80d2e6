/*
 * Builds a small fixed-size box wholly in its constructor: an icon, two text lines and an OK
 * button, placed from dialog-unit rectangles that are scaled by the dialog font. Each child is
 * created with the dialog as its parent, which deletes it.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "dialog_template.h"

namespace {

constexpr DialogRect kAboutSize{0, 0, 170, 62};
constexpr DialogRect kIconRect{14, 14, 21, 20};
constexpr DialogRect kVersionRect{42, 14, 114, 8};
constexpr DialogRect kCopyrightRect{42, 26, 114, 8};
constexpr DialogRect kOkRect{113, 41, 50, 14};

constexpr int kStandardIconSize = 32;

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("バージョン情報 Velmiro"));
    setFont(DialogFont());
    // Measured after setFont, because the units come from the font the dialog has at this moment;
    // measured earlier, the rectangles would be scaled for a different font.
    const DialogBaseUnits units = DialogBaseUnits::ForFont(font());
    setFixedSize(units.ToPixels(kAboutSize.cx, kAboutSize.cy));

    // An icon control takes the icon's own size, whatever the template gives it.
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(kStandardIconSize));
    icon->setGeometry(QRect(units.ToPixels(kIconRect).topLeft(), QSize(kStandardIconSize, kStandardIconSize)));

    auto* version = new QLabel(QStringLiteral("Velmiro, Version 1.0"), this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(units.ToPixels(kVersionRect));

    auto* copyright = new QLabel(QStringLiteral("Copyright (C) 2026 Velmiro"), this);
    copyright->setTextFormat(Qt::PlainText);
    copyright->setGeometry(units.ToPixels(kCopyrightRect));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.ToPixels(kOkRect));
    // As the default button it also answers Enter, so both a click and the key close the box
    // through accept.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
