#include "touch_strikes.h"

#include <QAbstractButton>
#include <QTouchEvent>

void TouchStrikes::Watch(QAbstractButton* button, std::function<void()> strike)
{
    button->setAttribute(Qt::WA_AcceptTouchEvents);
    button->installEventFilter(this);
    m_strikes[button] = std::move(strike);
}

bool TouchStrikes::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = static_cast<QAbstractButton*>(watched);
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    case QEvent::FocusOut:
        // A touch gives the focus to its button, as a click does, and the button that loses it
        // lets go of its pressed look, though a finger is still on it: it gets it back.
        if (m_fingerOn.count(button))
            QMetaObject::invokeMethod(
                this, [this, button] { button->setDown(m_fingerOn.count(button) > 0); }, Qt::QueuedConnection);
        return false;
    default:
        return false;
    }
    const auto strike = m_strikes.find(watched);
    // Every point of the event belongs to this button: Qt keeps a point with the widget it
    // landed on until it lifts, wherever it moves.
    bool fingerOn = false;
    for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
        if (point.state() == QEventPoint::Pressed && strike != m_strikes.end())
            strike->second();
        if (point.state() != QEventPoint::Released && button->rect().contains(point.position().toPoint()))
            fingerOn = true;
    }
    if (fingerOn && event->type() != QEvent::TouchCancel)
        m_fingerOn.insert(button);
    else
        m_fingerOn.erase(button);
    button->setDown(m_fingerOn.count(button) > 0);
    event->accept();
    return true;
}
