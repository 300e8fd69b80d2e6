#include "qt_message_boxes.h"

#include <QMessageBox>

#include <cstdio>

void QtMessageBoxes::Show(const std::string& text, unsigned flags)
{
    // The same words on stderr, one line a box: a desktop session keeps them in its journal, and
    // whoever started velmiro from a terminal (or a test) can read what the box says.
    std::string line = "velmiro: " + text;
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
        line.replace(at, 1, " | ");
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);

    QWidget* parent = m_owner && m_owner->isVisible() ? m_owner.data() : nullptr;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmiro"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (flags & kBoxSystemModal)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
