// Several fingers at once on a touch screen, so that both players can strike together: each touch
// point that lands on a strike button strikes once, at once, as a click does; the button looks
// pressed while a finger is on it, and a finger that slides off strikes nothing more. The buttons
// take their touches themselves, so Qt makes no mouse click of the first finger, which would
// strike a second time on release. Mouse clicks are left as they are.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <set>

class QAbstractButton;

class TouchStrikes : public QObject {
public:
    explicit TouchStrikes(QObject* parent = nullptr) : QObject(parent) {}
    // From now on every touch point landing on `button` runs `strike`.
    void Watch(QAbstractButton* button, std::function<void()> strike);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<QObject*, std::function<void()>> m_strikes;
    std::set<QAbstractButton*> m_fingerOn; // the buttons that a finger is on now
};
