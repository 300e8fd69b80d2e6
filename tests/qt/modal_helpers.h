// Drives modal loops from inside: acts on a window once it is up, and never leaves a loop
// running when a check fails, so a broken build fails instead of hanging.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

// Calls act(w) from whatever event loop runs once find() returns a window; gives up after 5 s,
// closing every modal window and popup so the loops below return.
template <class W> void WhenShown(std::function<W*()> find, std::function<void(W*)> act)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (W* w = find(); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (clock->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            QTest::qFail("the expected window did not come up", __FILE__, __LINE__);
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer->start();
}

template <class W> W* ActiveModal()
{
    return qobject_cast<W*>(QApplication::activeModalWidget());
}

template <class W> W* ActivePopup()
{
    return qobject_cast<W*>(QApplication::activePopupWidget());
}

// Runs the main window as the program does (DoModal); check(w) runs once it is on screen and
// active, then the window is ended by its OK button unless check ended it already.
template <class W> void RunMainWindow(W& window, const std::function<void(W&)>& check)
{
    WhenShown<W>(ActiveModal<W>, [&](W* w) {
        [&] {
            QVERIFY(QTest::qWaitForWindowActive(w));
            check(*w);
        }();
        if (w->isVisible())
            w->OkButton()->click();
    });
    window.DoModal();
}
