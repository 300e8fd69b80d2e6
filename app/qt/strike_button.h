// A strike button strikes the moment it is let go. A push button let go draws itself raised,
// through to the window system, before it reports the click: most of a millisecond here, which
// every strike would wait for. This one reports the click first and is drawn right after it.
#pragma once

#include <QPushButton>

#include <functional>

class StrikeButton : public QPushButton {
public:
    StrikeButton(const QString& text, QWidget* parent, std::function<void()> strike);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    template <class Release> void StrikeFirst(Release release);

    std::function<void()> m_strike;
    bool m_releasing = false;
    bool m_clicked = false;
};
