/*
 * Starts a virtual X server, reading back the display number it chose, and drives a display as an
 * ordinary xcb client. Connecting stores the root window and the atoms that the window queries
 * compare with, so it comes before the other calls. Waits for a window's state take a fresh
 * snapshot of the window tree on each try, while the timed waits read events from the connection
 * and need the matching watch call first. Clicks and key taps go through XTest and end with a
 * round trip, so the server has taken them on return.
 */
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Returns the property's raw bytes, which may be text, atoms or numbers. A missing property, a
// failed request and a property of another type than the one asked for all come back empty, so
// callers read empty as "not set".
std::string PropertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    // The length is counted in 4-byte units, so at most 16384 bytes are read; the first 0 leaves
    // the property in place.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr);
    std::string value;
    if (reply && reply->type != XCB_ATOM_NONE)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     std::size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

bool HasAtom(const std::string& atoms, xcb_atom_t atom)
{
    // Atoms lie packed, 4 bytes each, and a trailing partial one is skipped: 10 bytes are searched
    // at offsets 0 and 4 only. The copy avoids reading an integer from an unaligned address.
    for (std::size_t i = 0; i + 4 <= atoms.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, atoms.data() + i, 4);
        if (a == atom)
            return true;
    }
    return false;
}

} // namespace

bool Xvfb::Start(std::string* why, const std::string& log)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *why = "pipe for Xvfb -displayfd failed";
        return false;
    }
    Process::Options options;
    options.out = Redirect::Null();
    options.err = log.empty() ? Redirect::Inherit() : Redirect::File(log);
    // The child's descriptor 3 is the one -displayfd names. Our own copy of the write end is
    // closed after the start, because the read below sees end of file only when no write end is
    // left open.
    options.passAsFd3 = ready[1];
    const bool started = m_process.Start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, options);
    ::close(ready[1]);
    if (!started) {
        ::close(ready[0]);
        *why = m_process.Error();
        return false;
    }
    // It writes the number once it listens; a server that fails closes the pipe.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // The number may arrive in pieces, "1" and then "2\n", so only the newline ends it; stopping
    // at the first bytes could name the wrong display.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{ready[0], POLLIN, 0};
        // A timeout or an interrupted poll goes round again, so the deadline is looked at about
        // every 100 ms.
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        // Zero means the server closed its end without finishing the line, so waiting out the
        // deadline would gain nothing.
        if (got <= 0)
            break;
        number.append(buffer, std::size_t(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        // After a timeout the server may still be running, so it is ended before the failure is
        // reported.
        m_process.End();
        *why = "Xvfb did not say which display it took" + (log.empty() ? std::string() : " (see " + log + ")");
        return false;
    }
    // "7\n" becomes ":7".
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

XDisplay::~XDisplay()
{
    if (m_c)
        xcb_disconnect(m_c);
}

bool XDisplay::Connect(const std::string& display, std::string* why)
{
    // A null name makes xcb take DISPLAY. xcb_connect returns an object even on failure, so the
    // error is asked for separately and the failed connection still has to be released.
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        const char* env = std::getenv("DISPLAY");
        *why = "cannot connect to the X server " +
               (display.empty() ? std::string(env ? env : "(DISPLAY unset)") : display);
        return false;
    }
    // Set only after the error check, so Connected() stays false on failure, and before the atoms
    // are looked up, since Atom() sends its requests on m_c.
    m_c = c;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_netWmName = Atom("_NET_WM_NAME");
    m_utf8 = Atom("UTF8_STRING");
    m_type = Atom("_NET_WM_WINDOW_TYPE");
    m_dialog = Atom("_NET_WM_WINDOW_TYPE_DIALOG");
    m_state = Atom("_NET_WM_STATE");
    m_above = Atom("_NET_WM_STATE_ABOVE");
    m_wmProtocols = Atom("WM_PROTOCOLS");
    m_wmDelete = Atom("WM_DELETE_WINDOW");
    m_wmState = Atom("WM_STATE");
    m_wmCheck = Atom("_NET_SUPPORTING_WM_CHECK");
    m_workArea = Atom("_NET_WORKAREA");
    return true;
}

bool XDisplay::WaitForWindowManager(std::chrono::milliseconds timeout)
{
    return WaitUntil([&] { return !PropertyText(m_c, m_root, m_wmCheck, XCB_ATOM_WINDOW).empty(); }, timeout);
}

QRect XDisplay::WorkArea()
{
    const std::string area = PropertyText(m_c, m_root, m_workArea, XCB_ATOM_CARDINAL);
    // The property holds x, y, width and height for each desktop in turn, 16 bytes a desktop; the
    // first desktop's are taken.
    if (area.size() >= 16) {
        std::uint32_t v[4];
        std::memcpy(v, area.data(), sizeof v);
        return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

// Searches depth first and returns the first descendant that carries WM_STATE. The result is 0
// when there is none, or when the window has gone and the tree query fails, and Windows() then
// leaves that top-level window out.
std::uint32_t XDisplay::ClientIn(std::uint32_t topLevel, bool managed)
{
    if (!managed)
        return topLevel;
    // In a frame, at any depth; a window with WM_STATE of its own among the root's children is
    // still being taken over and counts once it sits in its frame.
    std::uint32_t client = 0;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, topLevel), nullptr)) {
        // The list points into the reply, so the reply is freed only after the loop.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && client == 0; ++i)
            client = !PropertyText(m_c, children[i], m_wmState, m_wmState).empty() ? children[i]
                                                                                   : ClientIn(children[i], true);
        std::free(tree);
    }
    return client;
}

std::uint32_t XDisplay::Atom(const char* name)
{
    // The 0 asks the server to create the name if nobody has used it yet, so the atom is valid
    // even when a window manager starts after Connect. A failed request gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::string XDisplay::Title(std::uint32_t window)
{
    std::string name = PropertyText(m_c, window, m_netWmName, m_utf8);
    if (name.empty())
        name = PropertyText(m_c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    return name;
}

// Builds the list from many separate requests, so a window may vanish halfway; a null reply then
// drops it or leaves its fields at their defaults. The order is the server's stacking order, which
// the waits below rely on.
std::vector<TopLevel> XDisplay::Windows()
{
    std::vector<TopLevel> windows;
    if (!m_c)
        return windows;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
    const xcb_window_t focused = focus ? focus->focus : XCB_NONE;
    std::free(focus);

    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
    if (!tree)
        return windows;
    // Under a window manager the root's children are its frames, each holding a program's window.
    const bool managed = !PropertyText(m_c, m_root, m_wmCheck, XCB_ATOM_WINDOW).empty();
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t top = children[i];
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, top), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // A menu or tooltip bypasses the window manager and has no frame.
        const bool unmanaged = attributes && attributes->override_redirect;
        std::free(attributes);
        // An unmanaged window is taken as its own client, since a search for WM_STATE inside it
        // would find nothing and drop it.
        const xcb_window_t w = viewable ? ClientIn(top, managed && !unmanaged) : 0;
        if (w == 0)
            continue;
        TopLevel t;
        t.id = w;
        t.title = QString::fromStdString(Title(w));
        // The parent of `top` is the root, so these coordinates are already screen coordinates.
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, top), nullptr)) {
            t.frame = QRect(g->x, g->y, g->width, g->height);
            std::free(g);
        }
        t.geometry = t.frame;
        // The client's own x and y are relative to its parent inside the frame, so its origin is
        // translated to the root. A client at (4, 24) in a borderless frame at (100, 100) gets
        // (104, 124), with the size from its own geometry.
        if (w != top) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
            xcb_translate_coordinates_reply_t* at =
                xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
            if (g && at)
                t.geometry = QRect(at->dst_x, at->dst_y, g->width, g->height);
            std::free(g);
            std::free(at);
        }
        t.dialog = HasAtom(PropertyText(m_c, w, m_type, XCB_ATOM_ATOM), m_dialog);
        t.staysOnTop = HasAtom(PropertyText(m_c, w, m_state, XCB_ATOM_ATOM), m_above);
        // The focus may be reported on the program's window or on the frame around it; either
        // counts.
        t.hasFocus = focused == w || focused == top;
        windows.push_back(t);
    }
    std::free(tree);
    return windows;
}

std::optional<TopLevel> XDisplay::WaitForWindow(const WindowMatch& match, std::chrono::milliseconds timeout)
{
    std::optional<TopLevel> found;
    WaitUntil(
        [&] {
            // The loop runs on after a match, so with several matches the last one, highest in the
            // stacking order, is returned.
            for (const TopLevel& w : Windows())
                if (match(w))
                    found = w;
            return found.has_value();
        },
        timeout);
    return found;
}

// Windows() lists only viewable windows, so one that is unmapped but not destroyed counts as gone.
bool XDisplay::WaitForNoWindow(const WindowMatch& match, std::chrono::milliseconds timeout)
{
    return WaitUntil(
        [&] {
            for (const TopLevel& w : Windows())
                if (match(w))
                    return false;
            return true;
        },
        timeout);
}

// Takes the size from the snapshot passed in, not from the server, so the snapshot should be
// recent. The image is null when the request fails or the pixels are not in the expected layout.
QImage XDisplay::Grab(const TopLevel& window)
{
    const QRect g = window.geometry;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(m_c,
                            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0, std::uint16_t(g.width()),
                                          std::uint16_t(g.height()), ~0u),
                            nullptr);
    if (!reply)
        return {};
    QImage image;
    // RGB32 needs 4 bytes a pixel, so a 200 by 100 window must bring at least 80000 bytes. The
    // QImage only wraps the reply's memory, and copy() gives it pixels of its own before the reply
    // is freed.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) >= g.width() * g.height() * 4)
        image = QImage(xcb_get_image_data(reply), g.width(), g.height(), g.width() * 4, QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

// Only asks: the program decides whether to close, so a caller that needs the window gone has to
// wait for that afterwards.
void XDisplay::RequestClose(std::uint32_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_wmProtocols;
    event.data.data32[0] = m_wmDelete;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_c);
}

void XDisplay::Focus(std::uint32_t window)
{
    xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(m_c);
    WaitUntil(
        [&] {
            for (const TopLevel& w : Windows())
                if (w.id == window)
                    return w.hasFocus;
            // A window no longer listed can't get the focus, so the wait ends instead of using up
            // the 2 s.
            return true;
        },
        2s);
}

void XDisplay::WatchTopLevels()
{
    // Every top-level window's creation and mapping is reported on the root.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Only later changes are reported, so this has to be called before the window to be timed is
    // mapped.
    xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_c);
}

void XDisplay::Pump(Clock::time_point deadline, const std::function<bool()>& alive,
                    const std::function<bool(void*, Clock::time_point)>& handle)
{
    pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
    for (;;) {
        // The queue is emptied before the deadline is checked and before the poll. Events may
        // already sit in xcb's own queue, read along with an earlier reply, where a poll on the
        // socket would not notice them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            const bool done = handle(e, Clock::now());
            // The event is freed as soon as `handle` returns, so a handler must copy what it wants
            // to keep.
            std::free(e);
            if (done)
                return;
        }
        xcb_flush(m_c);
        if (Clock::now() >= deadline || !alive() || xcb_connection_has_error(m_c))
            return;
        ::poll(&fd, 1, 10);
    }
}

std::uint32_t XDisplay::WaitForMappedWindow(const std::string& caption, Clock::time_point deadline,
                                            const std::function<bool()>& alive, Clock::time_point* mappedAt)
{
    std::vector<xcb_window_t> mapped;
    xcb_window_t found = XCB_NONE;
    Pump(deadline, alive, [&](void* event, Clock::time_point at) {
        auto* e = static_cast<xcb_generic_event_t*>(event);
        xcb_window_t w = XCB_NONE;
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        switch (e->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {
            w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
            mapped.push_back(w);
            // A caption set after mapping shows up as a property change.
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Asked for before the title is read below. A caption set in between is then either
            // found by that read or reported as an event; the other order could miss it.
            xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
            break;
        }
        case XCB_PROPERTY_NOTIFY:
            w = reinterpret_cast<xcb_property_notify_event_t*>(e)->window;
            // Property changes count only for windows seen mapped during this call.
            if (std::find(mapped.begin(), mapped.end(), w) == mapped.end())
                w = XCB_NONE;
            break;
        default:
            break;
        }
        // The title is read again on each such event, whichever property changed. `at` was taken
        // before this round trip, so the round trip does not delay the reported moment.
        if (w != XCB_NONE && Title(w) == caption) {
            found = w;
            *mappedAt = at;
        }
        return found != XCB_NONE;
    });
    return found;
}

void XDisplay::WatchKeyPresses(std::uint32_t window)
{
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    // The mask replaces what this client had selected on the window before, such as property
    // changes; other clients' selections, the program's own included, are unaffected.
    xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_c);
}

// Takes the first key press on any watched window, whichever key it is, so presses left over from
// before have to be dropped first. `at` is written only when the result is true.
bool XDisplay::WaitForKeyPress(Clock::time_point deadline, const std::function<bool()>& alive, Clock::time_point* at)
{
    bool seen = false;
    Pump(deadline, alive, [&](void* event, Clock::time_point t) {
        if ((static_cast<xcb_generic_event_t*>(event)->response_type & 0x7F) == XCB_KEY_PRESS) {
            seen = true;
            *at = t;
        }
        return seen;
    });
    return seen;
}

void XDisplay::DropEvents()
{
    // Clears what has already reached this client; an event still on its way is not waited for.
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
        std::free(e);
}

bool XDisplay::Click(int x, int y, Clock::time_point* released, std::chrono::milliseconds hold)
{
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_c, &xcb_test_id);
    if (!xtest || !xtest->present)
        return false;
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(x), std::int16_t(y), 0);
    xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Without this flush the press could stay in the output buffer during the sleep and reach the
    // server together with the release, leaving no hold.
    xcb_flush(m_c);
    std::this_thread::sleep_for(hold);
    xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(m_c);
    *released = Clock::now();
    // Answered once the server has taken all three.
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    return true;
}

bool XDisplay::PressKeys(const std::vector<std::uint8_t>& keycodes, bool down)
{
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_c, &xcb_test_id);
    if (!xtest || !xtest->present)
        return false;
    // Grabbed, the server takes no other client's request in between, even where its time slice
    // for this one runs out on a loaded machine.
    xcb_grab_server(m_c);
    for (const std::uint8_t code : keycodes)
        xcb_test_fake_input(m_c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // The ungrab leaves in the same flush as the keys, so other clients are held up only while the
    // server works through this batch.
    xcb_ungrab_server(m_c);
    xcb_flush(m_c);
    return true;
}

bool XDisplay::TapKeys(const std::vector<std::uint8_t>& keycodes, std::chrono::milliseconds hold,
                       Clock::time_point* released)
{
    // A failure here means no key was sent, so there is nothing to release and `released` stays
    // untouched.
    if (!PressKeys(keycodes, true))
        return false;
    // The keys stay down in the server's key map for this long, which gives a program that reads
    // the map time to find them.
    std::this_thread::sleep_for(hold);
    PressKeys(keycodes, false);
    *released = Clock::now();
    // Answered once the server has taken them all.
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    return true;
}
