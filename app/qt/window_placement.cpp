/*
 * Centres a window together with its frame, even before the frame exists. ExpectedFrame asks the
 * X11 window manager over Qt's own connection and reads a property until the answer is there;
 * FrameOf measures a window already shown. Either result goes to the CentreWithFrame that takes
 * margins, which has window_rules::CentredOrigin work out the outer corner and then places the
 * client area inside it. Where no frame can be learned, the margins are zero.
 */
#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/common/window_rules.h"

namespace {

// A window manager answers the request with one round trip of its own; one that says it
// supports the request but keeps quiet costs the start no more than this.
constexpr auto kFrameAnswerTimeout = std::chrono::milliseconds(200);

// Costs one round trip per call. The name is interned even if the server does not know it yet;
// XCB_ATOM_NONE comes back only when the request fails. The reply belongs to the caller and is
// freed here.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A property's 32-bit values.
std::basic_string<std::uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                           xcb_atom_t type)
{
    // Stays empty where the property is missing, has another type or is not made of 32-bit items.
    // At most 1024 items are asked for; the length comes in bytes, so 16 bytes are 4 values.
    std::basic_string<std::uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    if (reply && reply->format == 32)
        values.assign(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4);
    std::free(reply);
    return values;
}

} // namespace

// Blocks the calling thread while it waits, for about kFrameAnswerTimeout at most once the request
// is sent.
QMargins ExpectedFrame(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers as X11 without a connection.
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (c == nullptr)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    // Only a running window manager that takes the request: otherwise no answer will come.
    if (Cardinals(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty() ||
        Cardinals(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM).find(request) == std::string::npos)
        return {};

    // The request must name an X window, so winId() creates the native one if there is none yet;
    // that does not show it.
    const auto w = static_cast<xcb_window_t>(window.winId());
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = request;
    // Requests to the window manager go to the root window under these two masks, which is where
    // it listens for them.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    const auto deadline = std::chrono::steady_clock::now() + kFrameAnswerTimeout;
    for (;;) {
        // Left, right, top, bottom, in device pixels.
        const std::basic_string<std::uint32_t> e = Cardinals(c, w, extents, XCB_ATOM_CARDINAL);
        // Reading the property again and again takes nothing from the connection's event queue,
        // which is Qt's to read.
        if (e.size() == 4) {
            // QMargins wants left, top, right, bottom, hence the order 0, 2, 1, 3. Extents 2, 2,
            // 60, 2 at a ratio of 2 become left 1, top 30, right 1, bottom 1.
            const qreal ratio = window.devicePixelRatioF();
            return QMargins(qRound(e[0] / ratio), qRound(e[2] / ratio), qRound(e[1] / ratio), qRound(e[3] / ratio));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

QMargins FrameOf(const QWidget& window)
{
    // QRect's right() and bottom() are one less than left + width and top + height, but in both
    // rectangles alike, so the differences come out exact.
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void CentreWithFrame(QWidget& window, const QRect& over)
{
    CentreWithFrame(window, over, ExpectedFrame(window));
}

void CentreWithFrame(QWidget& window, const QRect& over, const QMargins& frame)
{
    // Null where the centre of `over` lies on no screen; the primary one then serves, and with no
    // screen at all the window stays where it is.
    const QScreen* screen = QGuiApplication::screenAt(over.center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    const QSize outer = window.size().grownBy(frame);
    // The far edges are left + width and top + height, not right() and bottom(), which would make
    // each rectangle one pixel too small.
    const window_rules::Point origin =
        window_rules::CentredOrigin({over.left(), over.top(), over.left() + over.width(), over.top() + over.height()},
                                    outer.width(), outer.height(),
                                    {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()});
    // Placed by its client area, which means the same before and after the window exists.
    window.setGeometry(QRect(QPoint(origin.x + frame.left(), origin.y + frame.top()), window.size()));
}
