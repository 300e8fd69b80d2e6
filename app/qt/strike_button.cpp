#include "strike_button.h"

StrikeButton::StrikeButton(const QString& text, QWidget* parent, std::function<void()> strike)
    : QPushButton(text, parent), m_strike(std::move(strike))
{
    // A click from anywhere else (click(), an accessibility action) strikes as it comes.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_releasing)
            m_clicked = true;
        else
            m_strike();
    });
}

void StrikeButton::mouseReleaseEvent(QMouseEvent* event)
{
    StrikeFirst([&] { QPushButton::mouseReleaseEvent(event); });
}

void StrikeButton::keyReleaseEvent(QKeyEvent* event)
{
    StrikeFirst([&] { QPushButton::keyReleaseEvent(event); });
}

template <class Release> void StrikeButton::StrikeFirst(Release release)
{
    // With updates off, the release's immediate repaint does nothing; turning them back on asks
    // for an ordinary one, which comes after the strike. They are back on before the strike, so
    // that a box the strike brings up finds the button drawn.
    m_releasing = true;
    m_clicked = false;
    setUpdatesEnabled(false);
    release();
    setUpdatesEnabled(true);
    m_releasing = false;
    if (m_clicked)
        m_strike();
}
