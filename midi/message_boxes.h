// The port's only way to tell the user something: a modal box with a text and an OK button.
#pragma once

#include <string>

constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the UTF-8 text with the given flags; returns when the user has dismissed the box.
    virtual void Show(const std::string& text, unsigned flags) = 0;
};
