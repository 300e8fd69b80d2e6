// Stand-ins at the port's seams shared by the Linux tests: a box service that records every box
// instead of showing it. One log may take device calls and boxes together, so that a test sees
// their relative order too.
#pragma once

#include <string>
#include <vector>

#include "midi/message_boxes.h"

using Log = std::vector<std::string>;

// Keeps each box's text in `shown`. Given a log, also writes "box! TEXT" there for a numbered
// (system-modal) box, "box TEXT" for a plain one and "box?? TEXT" for any other flags, with
// Note() between the kind and the text.
class RecordingBoxes : public MessageBoxes {
public:
    RecordingBoxes() = default;
    explicit RecordingBoxes(Log& log) : m_log(&log) {}

    std::vector<std::string> shown;

    void Show(const std::string& text, unsigned flags) override
    {
        shown.push_back(text);
        if (m_log) {
            const char* kind = flags == kBoxSystemModal ? "box! " : flags == kBoxApplicationModal ? "box " : "box?? ";
            m_log->push_back(kind + Note() + text);
        }
    }

protected:
    // What else the test wants to know at the moment a box comes up.
    virtual std::string Note() const { return {}; }

private:
    Log* m_log = nullptr;
};
