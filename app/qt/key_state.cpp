#include "key_state.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The strike key whose digit the key event types (its key symbol, keypad digits being symbols of
// their own), or -1.
int ByDigitTyped(const QKeyEvent& event)
{
    const quint32 symbol = event.nativeVirtualKey();
    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i)
        if (symbol == static_cast<unsigned char>(kStrikeInputs[i].key))
            return static_cast<int>(i);
    return -1;
}

} // namespace

int StrikeKeyIndex(const QKeyEvent& event)
{
    // Beyond X11, a virtual keyboard (an on-screen one, or a tool that types) brings a keymap of
    // its own whose keycodes name no place on a keyboard: a strike digit it types strikes as
    // that digit. On X11 the server's key map, which the poll reads, knows places only.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        if (const int typed = ByDigitTyped(event); typed >= 0)
            return typed;
    if (const quint32 scanCode = event.nativeScanCode(); scanCode != 0) {
        for (std::size_t i = 0; i < kStrikeScanCodes.size(); ++i)
            if (kStrikeScanCodes[i] == scanCode)
                return static_cast<int>(i);
        return -1;
    }
    if (event.modifiers() & Qt::KeypadModifier)
        return -1;
    for (std::size_t i = 0; i < kStrikeInputs.size(); ++i)
        if (event.key() == Qt::Key_0 + (kStrikeInputs[i].key - '0'))
            return static_cast<int>(i);
    return -1;
}

DesktopKeyState::DesktopKeyState()
{
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        m_x11 = x11->connection();
    qGuiApp->installEventFilter(this);
}

DesktopKeyState::~DesktopKeyState()
{
    if (qGuiApp)
        qGuiApp->removeEventFilter(this);
}

std::array<bool, 6> DesktopKeyState::GlobalKeysDown()
{
    std::array<bool, 6> down{};
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(m_x11, xcb_query_keymap(m_x11), nullptr);
    if (reply == nullptr)
        return down; // the server has gone; Qt itself reports that
    for (std::size_t i = 0; i < kStrikeScanCodes.size(); ++i) {
        const std::uint32_t code = kStrikeScanCodes[i];
        down[i] = (reply->keys[code / 8] >> (code % 8)) & 1u;
    }
    std::free(reply);
    return down;
}

std::array<bool, 6> DesktopKeyState::KeysDownNow()
{
    return m_x11 ? GlobalKeysDown() : m_focusedDown;
}

KeySnapshot DesktopKeyState::Sample()
{
    const std::array<bool, 6> down = KeysDownNow();
    KeySnapshot snapshot;
    for (std::size_t i = 0; i < snapshot.flags.size(); ++i)
        snapshot.flags[i] = down[i] || m_pressedSinceSample[i];
    m_pressedSinceSample = {};
    m_downAtSample = down;
    return snapshot;
}

bool DesktopKeyState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const int i = StrikeKeyIndex(*key);
        if (i < 0)
            break;
        // Auto-repeat is no press of the player's: latched, it would strike once more after a
        // held key has been let go. X11 repeats as release+press pairs with one timestamp, and
        // Qt does not always see the pair in time to mark it.
        const bool press = event->type() == QEvent::KeyPress;
        const bool repeat =
            key->isAutoRepeat() || (press && key->timestamp() != 0 && key->timestamp() == m_releasedAt[i]);
        // A press the previous sample already saw in the key map struck then; latched, a quick
        // tap would strike again at the next tick.
        if (press && !repeat && !m_downAtSample[i])
            m_pressedSinceSample[i] = true;
        if (!press && !key->isAutoRepeat()) {
            m_releasedAt[i] = key->timestamp();
            m_downAtSample[i] = false;
        }
        if (!key->isAutoRepeat())
            m_focusedDown[i] = press;
        break;
    }
    case QEvent::ApplicationStateChange:
        // Releases go to whichever program has the focus now: forget what was held.
        if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            m_focusedDown = {};
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
