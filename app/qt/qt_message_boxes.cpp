#include "qt_message_boxes.h"

#include <QMessageBox>

void QtMessageBoxes::Show(const std::string& text, unsigned flags)
{
    QWidget* parent = m_owner && m_owner->isVisible() ? m_owner.data() : nullptr;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmiro"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (flags & MB_SYSTEMMODAL)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
