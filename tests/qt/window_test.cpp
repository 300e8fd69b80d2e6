// The main window and the About box, run modally as the program runs them (offscreen), over a
// recording MIDI driver, recording boxes and key state set by the test.
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <optional>

#include "about_dlg.h"
#include "core/strike_rules.h"
#include "dialog_template.h"
#include "modal_helpers.h"
#include "test_doubles.h"
#include "velmiro_dlg.h"

namespace {

// The texts are compared as part of whole log entries, after a prefix such as "box! (hidden) ", so
// a single changed character or a half-width letter in place of a full-width one fails the tests
// that expect them.
const std::string kOpenFailedBox =
    "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。";
const std::string kCloseFailedBox = "MDCT07000002 Midiデバイスのクローズに失敗しました。";

// Eight entries for eight Tab presses: the focus at the start, the six strike buttons, then OK
// again to show that the round closes. The group boxes are absent because Tab passes them by.
const QStringList kTabOrder{"OK", "大 KEY=1", "中 KEY=2", "小 KEY=3", "大 KEY=0", "中 KEY=9", "小 KEY=8", "OK"};

// Passes events on only when the window's own key filter has let them through, so it sees
// exactly what reaches the control.
struct ReachedControl : QObject {
    std::vector<int> keys;
    // Sees an event ahead of the control it is installed on. Where several filters sit on one
    // object, the last one installed runs first, which is what the order of installation in
    // strikeKeysReachNoControl relies on.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(e)->key());
        // False lets the event go on to the control, so watching does not change what the control
        // does.
        return false;
    }
};

// Names the focused control by its visible text, so that a focus path can be compared as a list of
// strings. With no focus widget both casts give null and the answer is "(none)", which makes a
// lost focus a readable mismatch instead of a crash.
QString FocusText()
{
    if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget()))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(QApplication::focusWidget()))
        return group->title();
    return QStringLiteral("(none)");
}

bool AllBlack(const QPixmap& pixmap)
{
    // One known format makes the pixel comparison exact: the test is for opaque black, so a
    // transparent pixel, with alpha 0, counts as not black.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgba(0, 0, 0, 255))
                return false;
    // A null image has no pixels and passes the loops untouched; this makes a missing icon fail
    // instead of counting as black.
    return !image.isNull();
}

// How many messages had been sent each time the watched control was drawn.
struct PaintWatch : QObject {
    explicit PaintWatch(const ScriptedDriver& d) : driver(d) {}
    const ScriptedDriver& driver;
    std::vector<std::size_t> sentAtPaint;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The filter runs before the control's own paint handler, so the number noted is what had
        // gone out before that drawing began. A strike sent first shows as its full message count,
        // one sent afterwards as 0.
        if (e->type() == QEvent::Paint)
            sentAtPaint.push_back(driver.sent.size());
        return false;
    }
};

} // namespace

// One object serves all the test functions, so its members carry over from one to the next unless
// init() resets them. The log is shared by the driver, the boxes and the pause callback, which is
// what lets a test compare the order of events across all three.
class WindowTest : public QObject {
    Q_OBJECT

    Log log;
    ScriptedDriver driver{log};
    WindowBoxes boxes{log};
    HeldKeys keys;
    // Optional so that a test can set the driver's results before the window is built and
    // cleanup() can destroy it afterwards. It is declared after the services it is given, so it is
    // also destroyed before them.
    std::optional<CVelmiroDlg> dlg;

    // Builds a fresh window over the shared doubles, destroying any earlier one; the reference
    // holds until the next call or cleanup(). Results the driver is to give on opening can still
    // be set after this, since the port is opened when the window runs.
    CVelmiroDlg& MakeWindow(std::uint32_t deviceId = 0)
    {
        // The pause does not wait; it logs its length and the state of the window at that moment,
        // for example "pause 100 stopped hidden". The callback reads dlg, so it may run only while
        // the optional holds a window.
        dlg.emplace(CVelmiroDlg::Services{driver, boxes, keys, deviceId, [this](std::chrono::milliseconds ms) {
                                              log.push_back("pause " + std::to_string(ms.count()) +
                                                            (dlg->KeyPollTimer().isActive() ? " ticking" : " stopped") +
                                                            (dlg->isVisible() ? " shown" : " hidden"));
                                          }});
        // The address exists only after the emplace. With no window set, the boxes would note
        // "(hidden)" whatever was on screen.
        boxes.window = &*dlg;
        return *dlg;
    }

    // Runs the window modally; check() runs once it is on screen and active, then the window is
    // ended by OK unless check() ended it already.
    void Run(const std::function<void(CVelmiroDlg&)>& check) { RunMainWindow(*dlg, check); }

    // Empties the driver's list as it reads it, so each call returns what was sent since the
    // previous one. Tests also call it and drop the result, to start counting from zero.
    std::vector<ShortMessage> TakeSent()
    {
        std::vector<ShortMessage> sent;
        sent.swap(driver.sent);
        return sent;
    }

    // Gives a strike the same vector type as TakeSent(), which QCOMPARE needs to compare the two.
    static std::vector<ShortMessage> Pair(const ShortMessages& m) { return {m.begin(), m.end()}; }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a result or
    // a held key set by one row does not reach the next. keys.samples is not reset, so it can only
    // be compared with an earlier reading.
    void init()
    {
        log.clear();
        driver.openResults.clear();
        driver.resetResult = driver.closeResult = kMidiNoError;
        driver.sent.clear();
        keys.held = {};
        // A global outlives the window, so it has to be put back here and not by building a new
        // dialog.
        g_bShowNoDeviceError = 1;
    }
    // Qt Test runs this after a failed check too, so the window of a test that returned early is
    // gone before the next init().
    void cleanup() { dlg.reset(); }

    void layoutFollowsTheTemplate()
    {
        CVelmiroDlg& w = MakeWindow();
        // The expected pixels come from the font the window really has, so the layout check holds
        // at whatever size that font is measured.
        const DialogBaseUnits units = DialogBaseUnits::ForFont(w.font());
        QCOMPARE(w.windowTitle(), QStringLiteral("Velmiro"));
        QCOMPARE(w.size(), units.ToPixels(318, 211));
        // Equal limits mean a fixed size: the window cannot be resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        // The checks below take groups[0] as the left box and groups[1] as the right one, so they
        // depend on the order in which the window's children are found.
        const QList<QGroupBox*> groups = w.findChildren<QGroupBox*>();
        QCOMPARE(groups.size(), 2);
        // Every control where the template puts it, in dialog units, with the columns' small
        // differences.
        const struct {
            QWidget* control;
            QString text;
            DialogRect rect;
        } controls[] = {
            {w.OkButton(), "OK", {113, 174, 95, 30}},
            {groups[0], "力士Ａ", {7, 18, 144, 139}},
            {groups[1], "力士Ｂ", {167, 17, 144, 139}},
            {w.StrikeButtons()[0], "大 KEY=1", {18, 39, 109, 30}},
            {w.StrikeButtons()[1], "中 KEY=2", {19, 80, 109, 30}},
            {w.StrikeButtons()[2], "小 KEY=3", {19, 123, 109, 30}},
            {w.StrikeButtons()[3], "大 KEY=0", {185, 37, 109, 30}},
            {w.StrikeButtons()[4], "中 KEY=9", {186, 78, 109, 30}},
            {w.StrikeButtons()[5], "小 KEY=8", {186, 121, 109, 30}},
        };
        // A row's control must be a push button or a group box: what is not the first is cast to
        // the second and used without a null check.
        for (const auto& c : controls) {
            const auto* button = qobject_cast<QPushButton*>(c.control);
            QCOMPARE(button ? button->text() : qobject_cast<QGroupBox*>(c.control)->title(), c.text);
            QVERIFY2(c.control->geometry() == units.ToPixels(c.rect), qPrintable(c.text));
        }
        // Buttons 0 to 2 belong in the left box and 3 to 5 in the right. geometry() is relative to
        // the parent, so the comparison has meaning only while buttons and boxes are children of
        // the same widget.
        for (std::size_t i = 0; i < 6; ++i)
            QVERIFY(groups[i < 3 ? 0 : 1]->geometry().contains(w.StrikeButtons()[i]->geometry()));
        QVERIFY(w.OkButton()->geometry().top() > groups[0]->geometry().bottom());
        // The template is not exactly centred: OK has its middle at 113 + 95 / 2 = 160.5 units,
        // the window at 318 / 2 = 159. A tenth of the width leaves room for that.
        QVERIFY(qAbs(w.OkButton()->geometry().center().x() - w.width() / 2) < w.width() / 10);
        for (QGroupBox* group : groups)
            QCOMPARE(group->focusPolicy(), Qt::NoFocus);

        // Nothing is opened before the window runs.
        QVERIFY(log.empty());
    }

    void startsInTemplateOrderWithFocusOnOk()
    {
        // One scripted result makes the open fail, which brings the boxes up during start-up and
        // leaves the window without a port handle.
        driver.openResults = {kMidiAllocated};
        CVelmiroDlg& w = MakeWindow(2);
        Log whenShown;
        QStringList focusOrder;
        // A failed check inside the lambda returns from the lambda alone; the code after Run still
        // executes, and the window has been ended by then.
        Run([&](CVelmiroDlg& d) {
            // Copied here because ending the window adds further entries to the log.
            whenShown = log;
            QVERIFY(d.KeyPollTimer().isActive());
            QCOMPARE(d.KeyPollTimer().interval(), 100);
            QVERIFY(AllBlack(d.windowIcon().pixmap(32)));
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            // Within the frame, which is not known before the window is first shown.
            QVERIFY(qAbs(d.frameGeometry().center().x() - screen.center().x()) <= 8);
            QVERIFY(qAbs(d.frameGeometry().center().y() - screen.center().y()) <= 16);
            // The focus is noted before each Tab, so the first entry is where the window starts
            // and the last one is reached by the seventh press. The eighth press is not looked at.
            for (int i = 0; i < kTabOrder.size(); ++i) {
                focusOrder << FocusText();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
        });
        // The port's boxes come while the window is still hidden, then the set-up messages.
        const Log expected{"prepare",
                           "count",
                           "open 2",
                           "box (hidden) 指定されたリソースは既に割り当てられています。",
                           "box! (hidden) " + kOpenFailedBox,
                           "send null 7F0BB9",
                           "send null 7F2BB9",
                           "send null 7F07B9",
                           "send null 7F27B9"};
        // After the failed open the four set-up messages are still handed to the driver, with a
        // null handle; the window does not skip them.
        QCOMPARE(whenShown, expected);
        QCOMPARE(focusOrder, kTabOrder);
        QVERIFY(!w.isVisible());
    }

    void eachButtonStrikesAtOnce()
    {
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            TakeSent(); // the set-up messages
            // StrikeButtons() and kStrikeInputs share one index, so the order of the buttons must
            // stay that of the table.
            for (std::size_t i = 0; i < 6; ++i) {
                QTest::mouseClick(d.StrikeButtons()[i], Qt::LeftButton);
                // Read straight after the click, with no event loop in between, so a strike left
                // to a later tick would be missing here.
                QCOMPARE(TakeSent(), Pair(ButtonStrike(kStrikeInputs[i].side, kStrikeInputs[i].strength)));
            }
            // Space on a focused strike button is a click too.
            d.StrikeButtons()[5]->setFocus();
            QTest::keyClick(d.StrikeButtons()[5], Qt::Key_Space);
            QCOMPARE(TakeSent(), Pair(ButtonStrike(Side::WrestlerB, StrikeStrength::Small)));
        });
    }

    // The strike goes out as the button is let go, before the button is drawn raised again (a
    // push button draws first, at once, and that wait was most of a millisecond of every
    // strike); it is drawn right after. Let go off the button, it strikes nothing.
    void aStrikeGoesOutBeforeTheButtonIsDrawn()
    {
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            QPushButton* button = d.StrikeButtons()[3];
            PaintWatch watch(driver);
            // watch is a local of this lambda; Qt drops the filter when the object is destroyed,
            // before the window goes.
            button->installEventFilter(&watch);
            const std::vector<ShortMessage> strike = Pair(ButtonStrike(Side::WrestlerB, StrikeStrength::Big));
            std::size_t sentAtFirstPaint = 0;
            // Runs one press and release and leaves in sentAtFirstPaint how many messages were out
            // at the first drawing after the release. The press and the letting go are passed in,
            // so mouse, Space and a release off the button share the same steps.
            const auto release = [&](const std::function<void()>& press, const std::function<void()>& let) {
                TakeSent();
                press();
                QTRY_VERIFY(button->isDown());
                // Lets the drawing of the pressed button happen now. Left pending, it could land
                // after the clear() below and be taken for the drawing of the release.
                QApplication::processEvents();
                watch.sentAtPaint.clear();
                let();
                // Waits, because the drawing may come only from a later turn of the event loop;
                // front() on an empty list would be undefined.
                QTRY_VERIFY(!watch.sentAtPaint.empty());
                QVERIFY(!button->isDown());
                sentAtFirstPaint = watch.sentAtPaint.front();
            };
            const QPoint inside = button->rect().center();
            release([&] { QTest::mousePress(button, Qt::LeftButton, {}, inside); },
                    [&] { QTest::mouseRelease(button, Qt::LeftButton, {}, inside); });
            // Equality with the full count shows that the whole strike, not just its first
            // message, was out before the drawing.
            QCOMPARE(sentAtFirstPaint, strike.size());
            QCOMPARE(TakeSent(), strike);
            button->setFocus();
            release([&] { QTest::keyPress(button, Qt::Key_Space); }, [&] { QTest::keyRelease(button, Qt::Key_Space); });
            QCOMPARE(sentAtFirstPaint, strike.size());
            QCOMPARE(TakeSent(), strike);
            // The point (-4, -4) is outside the button, so the release makes no click, though the
            // button is still drawn raised.
            release([&] { QTest::mousePress(button, Qt::LeftButton, {}, inside); },
                    [&] { QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-4, -4)); });
            QVERIFY(TakeSent().empty());
        });
    }

    // As the dialog manager does under Wine: Down and Right go to the next control in template
    // order, Up and Left to the previous, round and round, stopping on the group boxes too, which
    // Tab passes by; nothing strikes, and nothing but the focus changes.
    void arrowKeysMoveThroughEveryControl()
    {
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            TakeSent();
            // Sends the key to whatever has the focus at that moment and returns where the focus
            // is afterwards, so successive calls walk from control to control.
            auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
                return FocusText();
            };
            const QStringList forward{"力士Ａ",   "力士Ｂ",   "大 KEY=1", "中 KEY=2", "小 KEY=3",
                                      "大 KEY=0", "中 KEY=9", "小 KEY=8", "OK"};
            // The forward order reversed without its closing OK, which is added again at the end:
            // 小 KEY=8 first, 力士Ａ eighth, OK ninth.
            QStringList backward(forward.rbegin() + 1, forward.rend());
            backward << "OK";
            const struct {
                int key;
                QStringList order;
            } rows[] = {
                {Qt::Key_Down, forward}, {Qt::Key_Up, backward}, {Qt::Key_Right, forward}, {Qt::Key_Left, backward}};
            // Each order has nine steps and ends on OK, where it began, so the rows can follow one
            // another without setting the focus again.
            for (const auto& row : rows) {
                QStringList got;
                for (int i = 0; i < row.order.size(); ++i)
                    got << press(row.key);
                QCOMPARE(got, row.order);
            }
            // On a group box: Space, Enter, Escape and a strike key do nothing; Tab and Shift+Tab
            // go on to the tab stops beside it.
            QCOMPARE(press(Qt::Key_Down), QStringLiteral("力士Ａ"));
            for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_1})
                QCOMPARE(press(key), QStringLiteral("力士Ａ"));
            // Enter or Escape would end an ordinary dialog, so an unmoved focus is not enough; the
            // window must also still be up.
            QVERIFY(d.isVisible());
            QCOMPARE(press(Qt::Key_Tab), QStringLiteral("大 KEY=1"));
            // The first Up goes from 大 KEY=1 to 力士Ｂ, the second to 力士Ａ, so both group boxes are
            // crossed backwards.
            press(Qt::Key_Up);
            QCOMPARE(press(Qt::Key_Up), QStringLiteral("力士Ａ"));
            QCOMPARE(press(Qt::Key_Backtab, Qt::ShiftModifier), QStringLiteral("OK"));
            QVERIFY(TakeSent().empty());
        });
    }

    void enterAndEscapeDoNothing()
    {
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            TakeSent();
            for (QPushButton* target : {d.OkButton(), d.StrikeButtons()[0], d.StrikeButtons()[4]}) {
                target->setFocus();
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                    QTest::keyClick(target, key);
                    QTest::keyClick(target, key, Qt::ShiftModifier);
                }
                // Checked for each target, so the message names the control on which a key ended
                // the window.
                QVERIFY2(d.isVisible(), qPrintable(target->text()));
            }
            QVERIFY(TakeSent().empty());
        });
        QCOMPARE(dlg->result(), int(QDialog::Accepted)); // ended by the OK click of Run, not by a key
    }

    // A scan code of 0 stands for a platform that gives none. The rows pair keys that must be held
    // back with near neighbours that must pass, so a filter that swallows too much fails as surely
    // as one that swallows too little.
    void strikeKeysReachNoControl_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("scanCode");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("1, no scan code") << int(Qt::Key_1) << 0 << 0 << false;
        QTest::newRow("8, no scan code") << int(Qt::Key_8) << 0 << 0 << false;
        // The key value here is no digit; only scan code 10 marks it as the 1 key. The French rows
        // work the same way, with 19 for the 0 key.
        QTest::newRow("shifted 1 (!) by scan code") << int(Qt::Key_Exclam) << int(Qt::ShiftModifier) << 10 << false;
        QTest::newRow("French 1 key (&) by scan code") << int(Qt::Key_Ampersand) << 0 << 10 << false;
        QTest::newRow("French 0 key (à) by scan code") << int(Qt::Key_Agrave) << 0 << 19 << false;
        QTest::newRow("5") << int(Qt::Key_5) << 0 << 0 << true;
        QTest::newRow("5 by scan code") << int(Qt::Key_5) << 0 << 14 << true;
        // Key_1 with the keypad modifier is not a strike key, with or without a scan code, so it
        // must get through.
        QTest::newRow("keypad 1") << int(Qt::Key_1) << int(Qt::KeypadModifier) << 0 << true;
        QTest::newRow("keypad 1 by scan code") << int(Qt::Key_1) << int(Qt::KeypadModifier) << 87 << true;
        QTest::newRow("letter a") << int(Qt::Key_A) << 0 << 38 << true;
    }
    void strikeKeysReachNoControl()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, scanCode);
        QFETCH(bool, reaches);
        CVelmiroDlg& w = MakeWindow();
        for (QPushButton* target : {w.OkButton(), w.StrikeButtons()[0], w.StrikeButtons()[3]}) {
            ReachedControl spy;
            // Behind the window's filter, so the spy sees only what gets past it.
            target->removeEventFilter(&w);
            target->installEventFilter(&spy);
            // Taken off above and put back last, the window's filter now runs before the spy.
            // Without this the spy would see the key first and count keys that the window goes on
            // to hold back.
            target->installEventFilter(&w);
            // A fresh press and an auto-repeat, because a held key must be kept from the control
            // as well. That makes two events for each target, so the spy counts either 2 or 0.
            for (bool repeat : {false, true}) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), quint32(scanCode), 0, 0,
                                QString(), repeat);
                QApplication::sendEvent(target, &press);
            }
            target->removeEventFilter(&spy);
            QCOMPARE(spy.keys.size(), reaches ? std::size_t{2} : std::size_t{0});
        }
        // The window is never run in this test, so there are no set-up messages to discard first.
        QVERIFY(driver.sent.empty());
    }

    void tickSendsThePollRule()
    {
        MakeWindow();
        Run([&](CVelmiroDlg&) {
            TakeSent();
            keys.held = KeySnapshot::FromMask(0b100101); // 1, 3 and 8
            // Four messages are two ticks' worth at two per strike, so the poll is seen to repeat
            // while the keys stay held.
            QTRY_VERIFY(driver.sent.size() >= 4);
            keys.held = {};
            // No event loop runs between releasing the keys and this line, so no tick can slip in
            // and the list ends on a whole strike.
            const std::vector<ShortMessage> sent = TakeSent();
            // Three held keys give one combined strike per tick, not three; the expected pair
            // comes from the same rule function, so this checks that the tick uses it.
            const std::vector<ShortMessage> centred = Pair(PollStrike(KeySnapshot::FromMask(0b100101)));
            QCOMPARE(sent.size() % 2, std::size_t{0});
            for (std::size_t i = 0; i < sent.size(); i += 2)
                QCOMPARE(std::vector<ShortMessage>(sent.begin() + i, sent.begin() + i + 2), centred);
            // Ticks with nothing held send nothing.
            const int samples = keys.samples;
            // An empty list proves nothing unless ticks have run. Waiting for two more samples
            // shows that the poll went on and found no key.
            QTRY_VERIFY(keys.samples >= samples + 2);
            QVERIFY(TakeSent().empty());
        });
    }

    void aboutOpensFromTheContextMenu_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("right click, OK") << "right click"
                                         << "ok";
        QTest::newRow("keyboard context menu, Enter") << "keyboard"
                                                      << "enter";
        QTest::newRow("Shift+F10, Escape") << "shift f10"
                                           << "escape";
        QTest::newRow("right click, close button") << "right click"
                                                   << "close";
    }
    void aboutOpensFromTheContextMenu()
    {
        QFETCH(QString, how);
        QFETCH(QString, closeBy);
        MakeWindow();
        QString menuText;
        bool aboutChecked = false;
        // Both WhenShown watchers are set before the menu is asked for, so they can act from the
        // event loops that run while the menu and then the box are up.
        Run([&](CVelmiroDlg& d) {
            WhenShown<QMenu>(ActivePopup<QMenu>, [&](QMenu* menu) {
                QCOMPARE(menu->actions().size(), 1);
                menuText = menu->actions().constFirst()->text();
                QTest::keyClick(menu, Qt::Key_A); // the access key
            });
            WhenShown<CAboutDlg>(ActiveModal<CAboutDlg>, [&](CAboutDlg* about) {
                // The checks sit in a lambda called on the spot: a failing one leaves only that
                // lambda, and the closing below still happens, so the box does not stay open.
                [&] {
                    QCOMPARE(about->windowTitle(), QStringLiteral("バージョン情報 Velmiro"));
                    QStringList texts;
                    QLabel* icon = nullptr;
                    // Only the icon's label has a pixmap; the others are taken as texts, in the
                    // order they are found.
                    for (QLabel* label : about->findChildren<QLabel*>()) {
                        if (label->pixmap().isNull())
                            texts << label->text();
                        else
                            icon = label;
                    }
                    QVERIFY(icon != nullptr && AllBlack(icon->pixmap()));
                    QCOMPARE(texts.size(), 2);
                    QCOMPARE(texts[0], QStringLiteral("Velmiro, Version 1.0"));
                    QVERIFY(texts[1].startsWith(QStringLiteral("Copyright")));
                    for (QLabel* label : about->findChildren<QLabel*>())
                        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
                    QVERIFY(qAbs(about->geometry().center().x() - d.geometry().center().x()) <= 1);
                    QVERIFY(qAbs(about->geometry().center().y() - d.geometry().center().y()) <= 1);
                    // The focus may arrive a little after the box is visible, so this waits for
                    // it.
                    QTRY_COMPARE(FocusText(), QStringLiteral("OK"));
                    // Held keys keep striking while the box is open.
                    TakeSent();
                    keys.held = KeySnapshot::FromMask(0b000001);
                    // The count starts from zero just above, so four messages mean that two ticks
                    // struck while the box was open.
                    QTRY_VERIFY(driver.sent.size() >= 4);
                    keys.held = {};
                    // Set last, so it stays false if a check above returned early, and the test
                    // then fails in the outer function too.
                    aboutChecked = true;
                }();
                if (closeBy == "ok")
                    QTest::mouseClick(about->findChild<QPushButton*>(), Qt::LeftButton);
                else if (closeBy == "enter")
                    QTest::keyClick(about, Qt::Key_Return);
                else if (closeBy == "escape")
                    QTest::keyClick(about, Qt::Key_Escape);
                else
                    about->close();
            });
            // The click goes to the native window, not to the widget, because Qt makes the context
            // menu event from mouse input that arrives through the window.
            if (how == "right click")
                QTest::mouseClick(d.windowHandle(), Qt::RightButton, {}, QPoint(20, 20));
            else if (how == "keyboard") {
                // What the window system makes of the Menu key, delivered to the focused control.
                QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), d.mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(QApplication::focusWidget(), &menuKey);
            } else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
            // The menu and the box are handled by timers, so opening and closing are waited for
            // separately; leaving at once would end the main window under them.
            QTRY_VERIFY(aboutChecked);
            QTRY_VERIFY(ActiveModal<CAboutDlg>() == nullptr);
            QVERIFY(d.isVisible()); // closing the box leaves the window running
        });
        // The ampersand before A makes it the access key pressed in the menu above.
        QCOMPARE(menuText, QStringLiteral("バージョン情報 Velmiro(&A)..."));
        QVERIFY(aboutChecked);
    }

    void shutdownStopsThePollThenPausesThenCloses_data()
    {
        QTest::addColumn<QString>("endBy");
        QTest::newRow("OK clicked") << "ok";
        QTest::newRow("Space on OK") << "space";
        QTest::newRow("close request") << "close";
    }
    void shutdownStopsThePollThenPausesThenCloses()
    {
        QFETCH(QString, endBy);
        // Both results are failures, so the log shows that a failed reset is reported and the
        // close is tried all the same, with a box of its own.
        driver.resetResult = kMidiError;
        driver.closeResult = kMidiError;
        MakeWindow();
        Run([&](CVelmiroDlg& d) {
            // Drops the entries of the opening, so that the log holds the shutdown and nothing
            // else.
            log.clear();
            if (endBy == "ok")
                QTest::mouseClick(d.OkButton(), Qt::LeftButton);
            else if (endBy == "space")
                QTest::keyClick(d.OkButton(), Qt::Key_Space);
            else
                d.close();
        });
        // Both boxes of the failed close come after the window has gone.
        const Log expected{"pause 100 stopped hidden", "reset", "box! (hidden) " + kCloseFailedBox, "close",
                           "box! (hidden) " + kCloseFailedBox};
        QCOMPARE(log, expected);
    }

    // The built-in synthesizer, made once the window is up, turns out not to play: the boxes of a
    // failed open come over the window with the poll stopped, the window then runs silent, and its
    // end resets and closes nothing.
    void aSynthesizerThatFailsOnceTheWindowIsUpIsToldWithThePollStopped()
    {
        // Adds the state of the poll to the note of each box, for example "(shown) (stopped) ".
        // While poll is null the note says "(stopped)", so the pointer has to be set before the
        // window runs.
        struct PollBoxes : WindowBoxes {
            using WindowBoxes::WindowBoxes;
            const QTimer* poll = nullptr;
            std::string Note() const override
            {
                return WindowBoxes::Note() + (poll && poll->isActive() ? "(ticking) " : "(stopped) ");
            }
        } pollBoxes{log};
        // Built by hand because MakeWindow() always passes the shared boxes. This pause logs its
        // length alone, hence the plain "pause 100" at the end.
        dlg.emplace(CVelmiroDlg::Services{driver, pollBoxes, keys, 0, [this](std::chrono::milliseconds ms) {
                                              log.push_back("pause " + std::to_string(ms.count()));
                                          }});
        pollBoxes.window = &*dlg;
        pollBoxes.poll = &dlg->KeyPollTimer();
        bool tickingAfter = false;
        Run([&](CVelmiroDlg& d) {
            log.clear();
            d.OnSynthMade(false, "シンセサイザーを準備できませんでした。");
            // Read as soon as the call returns, to show that the poll stopped for the boxes is
            // running again before the window goes on.
            tickingAfter = d.KeyPollTimer().isActive();
        });
        QVERIFY(tickingAfter);
        const Log expected{"box (shown) (stopped) シンセサイザーを準備できませんでした。",
                           "box! (shown) (stopped) " + kOpenFailedBox, "pause 100"};
        // The reason handed to OnSynthMade comes first, then the general open failure. After the
        // pause there is no "reset" or "close", unlike a shutdown with a port open.
        QCOMPARE(log, expected);
    }

    void dialogUnitsRoundAsADialogManager()
    {
        // Four horizontal units make one base width and eight vertical units one base height. With
        // 7 by 13, X(2) is 2 * 7 / 4 = 3.5 and gives 4, and Y(3) is 3 * 13 / 8 = 4.875 and gives
        // 5.
        const DialogBaseUnits units(7, 13);
        QCOMPARE(units.X(4), 7);
        QCOMPARE(units.Y(8), 13);
        QCOMPARE(units.X(2), 4);     // 3.5 rounds up
        QCOMPARE(units.Y(3), 5);     // 4.875
        QCOMPARE(units.Y(211), 343); // 342.875
        QCOMPARE(units.X(318), 557); // 556.5
        const DialogBaseUnits font = DialogBaseUnits::ForFont(DialogFont());
        QVERIFY(font.cx() > 0 && font.cy() > font.cx());
    }

    // The texts are drawn in the face built into the program, which has every character of them,
    // whatever Japanese fonts the machine has.
    void theTextsAreInTheBuiltInFace()
    {
        const QFont font = DialogFont();
        // QFontInfo tells which font was really matched, so a fallback to another installed face
        // shows here, where QFont::family() would only repeat the name asked for.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Velmiro VL PGothic"));
        // A raw font is one physical face without the fallback that text drawing has, so
        // supportsCharacter() answers for the built-in face alone.
        const QRawFont face = QRawFont::fromFont(font);
        QCOMPARE(face.familyName(), QStringLiteral("Velmiro VL PGothic"));
        for (const QString& text : {QStringLiteral("力士Ａ"), QStringLiteral("力士Ｂ"), QStringLiteral("大 KEY=1"),
                                    QStringLiteral("中 KEY=9"), QStringLiteral("小 KEY=8"),
                                    QStringLiteral("サウンドフォントが見つかりませんでした。")})
            for (const uint c : text.toUcs4())
                QVERIFY2(face.supportsCharacter(c), qPrintable(text));
    }
};

// Supplies main() with a QApplication. The moc file is included after it because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
