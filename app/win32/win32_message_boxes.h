// The port's message boxes on Windows: MessageBoxW with the program's name as the caption, the
// exclamation icon where the flags name none, owned by the main window once its window exists.
#pragma once

#include <string>

#include "midi/message_boxes.h"

class Dialog;

class Win32MessageBoxes : public MessageBoxes {
public:
    // The main window, named before its window exists; a box shows without an owner until the
    // window is there and again once it has gone.
    void SetOwner(const Dialog* owner) { m_owner = owner; }
    void Show(const std::string& text, unsigned flags) override;

private:
    const Dialog* m_owner = nullptr;
};
