// The key state as the offscreen platform (like Wayland) gives it: no global key map, so the
// keys seen down while focused, plus the latch of presses since the previous tick.
#include <QPushButton>
#include <QtTest>

#include "key_state.h"

namespace {

unsigned Mask(const KeySnapshot& s)
{
    unsigned mask = 0;
    for (std::size_t i = 0; i < s.flags.size(); ++i)
        mask |= unsigned(s.flags[i]) << i;
    return mask;
}

} // namespace

class KeyStateTest : public QObject {
    Q_OBJECT

    QPushButton target;

    ulong time = 1000;

    void Key(QEvent::Type type, int key, quint32 scanCode, bool repeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool sameTime = false, quint32 symbol = 0)
    {
        QKeyEvent event(type, key, modifiers, scanCode, symbol, 0, QString(), repeat);
        event.setTimestamp(sameTime ? time : ++time);
        QApplication::sendEvent(&target, &event);
    }

private Q_SLOTS:
    void heldAndTappedKeysCount()
    {
        DesktopKeyState keys;
        QVERIFY(!keys.HasGlobalKeyMap());
        QCOMPARE(Mask(keys.Sample()), 0u);

        // A tap between two ticks strikes at the next tick only.
        Key(QEvent::KeyPress, Qt::Key_2, 11);
        Key(QEvent::KeyRelease, Qt::Key_2, 11);
        QCOMPARE(Mask(keys.Sample()), 0b000010u);
        QCOMPARE(Mask(keys.Sample()), 0u);

        // A held key counts at every tick, through auto-repeat, until it is released.
        Key(QEvent::KeyPress, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0b100000u);
        Key(QEvent::KeyRelease, Qt::Key_8, 17, true);
        Key(QEvent::KeyPress, Qt::Key_8, 17, true);
        QCOMPARE(Mask(keys.Sample()), 0b100000u);
        QCOMPARE(Mask(keys.Sample()), 0b100000u);
        Key(QEvent::KeyRelease, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0u);

        // A repeat just before the release is no fresh press: nothing strikes after it.
        Key(QEvent::KeyPress, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0b100000u);
        Key(QEvent::KeyRelease, Qt::Key_8, 17, true);
        Key(QEvent::KeyPress, Qt::Key_8, 17, true);
        Key(QEvent::KeyRelease, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0u);

        // The same when X11 repeats as a release+press pair that Qt has not marked.
        Key(QEvent::KeyPress, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0b100000u);
        Key(QEvent::KeyRelease, Qt::Key_8, 17);
        Key(QEvent::KeyPress, Qt::Key_8, 17, false, Qt::NoModifier, true);
        Key(QEvent::KeyRelease, Qt::Key_8, 17);
        QCOMPARE(Mask(keys.Sample()), 0u);
    }

    void physicalKeysCountWhateverTheLayout()
    {
        DesktopKeyState keys;
        Key(QEvent::KeyPress, Qt::Key_Ampersand, 10); // the 1 key of a French layout
        Key(QEvent::KeyPress, Qt::Key_Agrave, 19);    // its 0 key
        QCOMPARE(Mask(keys.Sample()), 0b001001u);
        Key(QEvent::KeyRelease, Qt::Key_Ampersand, 10);
        Key(QEvent::KeyRelease, Qt::Key_Agrave, 19);

        Key(QEvent::KeyPress, Qt::Key_1, 87, false, Qt::KeypadModifier); // keypad 1
        Key(QEvent::KeyPress, Qt::Key_1, 0, false, Qt::KeypadModifier);
        Key(QEvent::KeyPress, Qt::Key_5, 14);
        QCOMPARE(Mask(keys.Sample()), 0u);
        Key(QEvent::KeyPress, Qt::Key_9, 0); // a platform without scan codes
        QCOMPARE(Mask(keys.Sample()), 0b010000u);
        Key(QEvent::KeyRelease, Qt::Key_9, 0);

        // A virtual keyboard's own keymap (wtype's): the digit typed, not the keycode's place.
        Key(QEvent::KeyPress, Qt::Key_0, 10, false, Qt::NoModifier, false, '0'); // keycode of the 1 key
        Key(QEvent::KeyPress, Qt::Key_8, 9, false, Qt::NoModifier, false, '8');  // of Escape
        QCOMPARE(Mask(keys.Sample()), 0b101000u);
        Key(QEvent::KeyRelease, Qt::Key_0, 10, false, Qt::NoModifier, false, '0');
        Key(QEvent::KeyRelease, Qt::Key_8, 9, false, Qt::NoModifier, false, '8');
        QCOMPARE(Mask(keys.Sample()), 0u);
        // Keypad digits are symbols of their own (XKB_KEY_KP_1), whatever the keymap.
        Key(QEvent::KeyPress, Qt::Key_1, 9, false, Qt::KeypadModifier, false, 0xffb1);
        QCOMPARE(Mask(keys.Sample()), 0u);
    }

    // X11: the server's key map can show a tap's press before Qt has handled its event. The
    // tick that saw the key down has struck; the late press must not strike once more.
    void aPressSeenInTheKeyMapBeforeItsEventStrikesOnce()
    {
        struct ServerKeyMap : DesktopKeyState {
            std::array<bool, 6> down{};
            std::array<bool, 6> KeysDownNow() override { return down; }
        } keys;
        keys.down[1] = true; // key 2 pressed: the map shows it, its event is still queued
        QCOMPARE(Mask(keys.Sample()), 0b000010u);
        keys.down[1] = false;
        Key(QEvent::KeyPress, Qt::Key_2, 11);
        Key(QEvent::KeyRelease, Qt::Key_2, 11);
        QCOMPARE(Mask(keys.Sample()), 0u);

        // A second tap after the release is the player's own: it strikes.
        Key(QEvent::KeyPress, Qt::Key_2, 11);
        Key(QEvent::KeyRelease, Qt::Key_2, 11);
        QCOMPARE(Mask(keys.Sample()), 0b000010u);
        // A tap whose events come before the tick strikes once, as always.
        keys.down[1] = true;
        Key(QEvent::KeyPress, Qt::Key_2, 11);
        QCOMPARE(Mask(keys.Sample()), 0b000010u);
        keys.down[1] = false;
        Key(QEvent::KeyRelease, Qt::Key_2, 11);
        QCOMPARE(Mask(keys.Sample()), 0u);
    }

    void losingTheFocusReleasesEverything()
    {
        DesktopKeyState keys;
        Key(QEvent::KeyPress, Qt::Key_3, 12);
        QCOMPARE(Mask(keys.Sample()), 0b000100u);
        // The release goes to another program; only the loss of focus tells.
        QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
        QApplication::sendEvent(qApp, &inactive);
        QCOMPARE(Mask(keys.Sample()), 0u);
    }
};

QTEST_MAIN(KeyStateTest)
#include "key_state_test.moc"
