// The window's own stand-in beside the shared ones: a box service that notes whether the main
// window was on screen when a box came up.
#pragma once

#include <QWidget>

#include <string>

#include "tests/common/test_doubles.h"

// Notes each box with whether the main window was on screen when it came up.
struct WindowBoxes : RecordingBoxes {
    explicit WindowBoxes(Log& log) : RecordingBoxes(log) {}
    QWidget* window = nullptr;
    std::string Note() const override { return window && window->isVisible() ? "(shown) " : "(hidden) "; }
};
