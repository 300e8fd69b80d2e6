// The port's message boxes on Qt: a warning icon, the title "Velmiro" and one OK button.
// Numbered (system-modal) boxes stay above every other window. Each box's text also goes to
// stderr as one line, "velmiro: " and the text.
#pragma once

#include <QPointer>
#include <QWidget>

#include "midi/message_boxes.h"

class QtMessageBoxes : public MessageBoxes {
public:
    // The owner is the main window; a box comes up on its own while the owner is hidden.
    void SetOwner(QWidget* owner) { m_owner = owner; }
    void Show(const std::string& text, unsigned flags) override;

private:
    QPointer<QWidget> m_owner;
};
