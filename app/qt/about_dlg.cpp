/*
 * Builds the About box from the controls of kAboutDialog in one pass, turning dialog units into
 * pixels with base units measured from the dialog's own font. The box has a fixed size, so no
 * layout is used.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "dialog_template.h"

namespace {

using namespace window_template;

constexpr int kStandardIconSize = 32;

QString Text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(Text(kAboutDialog.caption));
    // Set before the units are measured: they come from font(), and with another font every
    // rectangle below would be scaled wrongly.
    setFont(DialogFont());
    const DialogBaseUnits units = DialogBaseUnits::ForFont(font());
    setFixedSize(units.ToPixels(kAboutDialog.rect.cx, kAboutDialog.rect.cy));

    QPushButton* ok = nullptr;
    for (const Control& c : kAboutDialog.controls) {
        const QRect rect = units.ToPixels(c.rect);
        // The icon control is of class Static too, so its icon field is tested first; otherwise it
        // would become an empty text label.
        if (c.icon) {
            // An icon control takes the icon's own size, whatever the template gives it.
            auto* icon = new QLabel(this);
            icon->setPixmap(AppIcon().pixmap(kStandardIconSize));
            icon->setGeometry(QRect(rect.topLeft(), QSize(kStandardIconSize, kStandardIconSize)));
        } else if (c.windowClass == ControlClass::Static) {
            auto* label = new QLabel(Text(c.text), this);
            label->setTextFormat(Qt::PlainText);
            label->setGeometry(rect);
        } else if (c.id == kIdOk) {
            ok = new QPushButton(Text(c.text), this);
            ok->setGeometry(rect);
            ok->setDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        }
    }
    if (ok)
        ok->setFocus();
}
