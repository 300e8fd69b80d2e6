// The port's only way to tell the user something: a modal box with a text and an OK button.
#pragma once

#include <string>

// The two kinds of box the port shows. The values are those of the Windows flags MB_OK and
// MB_SYSTEMMODAL, which the Windows program hands to its message box unchanged.
constexpr unsigned kBoxApplicationModal = 0x0000; // OK button, modal to the application
constexpr unsigned kBoxSystemModal = 0x1000;      // OK button, above every window

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the UTF-8 text with the given flags; returns when the user has dismissed the box.
    virtual void Show(const std::string& text, unsigned flags) = 0;
};
