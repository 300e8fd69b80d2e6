/*
 * Gives the end-to-end tests a private desktop: an Xvfb display, a PulseAudio daemon with a null
 * sink, and a recorder on that sink's monitor. The constructor brings up the display and then the
 * sound, gathering in m_env the variables that lead programs to both; a failure is left in
 * m_error, not thrown. Windows() takes one snapshot of the screen over xcb, and the waiting
 * methods poll it. Input goes in through xdotool, and sound comes back through a raw file that
 * StartCapture begins and StopCapture trims and decodes.
 */
#include "desktop_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Creates the atom if the server does not know it yet, so a name no program has used still gets a
// valid value. Without a reply the result is XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Empty when the window is gone, the property is not set or it has another type. The limit of 4096
// counts 32-bit units, so up to 16 KiB are read.
QByteArray Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr);
    QByteArray value;
    if (reply)
        value =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

bool HasAtom(const QByteArray& atoms, xcb_atom_t atom)
{
    // Atoms are four bytes each: a 12-byte value is read at offsets 0, 4 and 8, and an incomplete
    // tail is ignored. The copy avoids relying on the buffer's alignment.
    for (qsizetype i = 0; i + 4 <= atoms.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, atoms.constData() + i, 4);
        if (a == atom)
            return true;
    }
    return false;
}

// Polls about every 10 ms. The last look after the deadline means that `done` runs at least once,
// so a timeout of 0 is a single check, and a condition met during the final sleep still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Every process of ours goes when the test program goes, even when it crashes.
void DieWithTheTest(QProcess& p)
{
    // Runs in the child between fork and exec, so it has to be set before start() to have any
    // effect.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// True only for a normal exit with code 0. After 10 s the program is killed and waited for, so
// that none outlives the call. What it prints is dropped with the QProcess.
bool RunQuietly(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    DieWithTheTest(p);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Asks with SIGTERM first and kills after 3 s. A process that was never started or has already
// ended is left alone, so callers need not check.
void EndProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

} // namespace

void Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

QString ArtifactPath(const QString& name)
{
    const QString dir = QStringLiteral(VELMIRO_ARTIFACTS);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

DesktopSession::DesktopSession()
{
    m_env = QProcessEnvironment::systemEnvironment();
    // Cuts the ties to the user's own display and sound servers. DISPLAY and PULSE_SERVER come
    // back with private values once StartX and StartPulse have them.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER", "JACK_DEFAULT_SERVER"})
        m_env.remove(QString::fromLatin1(name));
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    const QString run = m_dir.path() + QStringLiteral("/run");
    QDir().mkpath(run);
    // Owner-only access, as is expected of an XDG runtime directory.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    if (StartX())
        StartPulse();
}

// Adds the leak suppressions to the options already there, joined by a colon: "a=1" becomes
// "a=1:suppressions=...". m_env itself stays unchanged, so the helper tools run without them.
QProcessEnvironment DesktopSession::ProgramEnvironment() const
{
    QProcessEnvironment env = m_env;
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) +
                                                   QStringLiteral("suppressions=" VELMIRO_LSAN_SUPPRESSIONS));
    return env;
}

// Clients go before their servers: the recorder before PulseAudio, the xcb connection before Xvfb.
DesktopSession::~DesktopSession()
{
    EndProcess(m_parec);
    if (m_x)
        xcb_disconnect(m_x);
    EndProcess(m_pulse);
    EndProcess(m_xvfb);
}

// Tries display numbers 90 to 189 and keeps the first on which its own Xvfb takes a connection. On
// success m_x, m_root and DISPLAY are set; otherwise m_error says why.
bool DesktopSession::StartX()
{
    for (int n = 90; n < 190; ++n) {
        // A socket or a lock file means that the number is taken, perhaps by a test running in
        // parallel. Another server can still grab it after this look, which the wait below allows
        // for.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        const QString display = QStringLiteral(":%1").arg(n);
        DieWithTheTest(m_xvfb);
        m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb.setStandardOutputFile(QProcess::nullDevice());
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_xvfb.waitForStarted(5000)) {
            m_error = QStringLiteral("Xvfb does not start");
            return false;
        }
        const QByteArray name = display.toLatin1();
        // True both for a connection and for an Xvfb that has ended; m_x tells the two apart.
        const bool up = WaitUntil(
            [&] {
                if (m_xvfb.state() == QProcess::NotRunning)
                    return true; // lost the race for this number
                xcb_connection_t* c = xcb_connect(name.constData(), nullptr);
                // xcb_connect returns an object even when it fails, and that too has to be
                // released before the next try.
                if (xcb_connection_has_error(c)) {
                    xcb_disconnect(c);
                    return false;
                }
                m_x = c;
                return true;
            },
            10s);
        if (m_x) {
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
            m_env.insert(QStringLiteral("DISPLAY"), display);
            return true;
        }
        EndProcess(m_xvfb);
        // Xvfb ended by itself, so the next number is worth a try. A server that ran for 10 s
        // without taking a connection is given up instead.
        if (up)
            continue;
        m_error = QStringLiteral("Xvfb on %1 takes no connection").arg(display);
        return false;
    }
    m_error = QStringLiteral("no free X display number");
    return false;
}

// Starts the daemon with its home and configuration in the temporary directory, away from the
// user's settings. These changes are made on a copy; m_env gains only PULSE_SERVER.
bool DesktopSession::StartPulse()
{
    const QString socket = m_dir.path() + QStringLiteral("/pulse-native");
    QProcessEnvironment env = m_env;
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    DieWithTheTest(m_pulse);
    m_pulse.setProcessEnvironment(env);
    m_pulse.setProcessChannelMode(QProcess::MergedChannels);
    m_pulse.setStandardOutputFile(m_dir.path() + QStringLiteral("/pulse.log"));
    // -n skips the default startup script, so the two modules named here are what is loaded: the
    // socket and the null sink whose monitor StartCapture records. The idle time of -1 keeps the
    // daemon up while no client is connected.
    m_pulse.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                   QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=velmiro_e2e rate=48000")});
    if (!m_pulse.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio does not start");
        return false;
    }
    // Has to be set before the wait, since pactl finds the daemon through m_env.
    m_env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    // The wait also ends when the daemon does, so its state is checked once more; its log then
    // becomes part of the error.
    if (!WaitUntil(
            [&] {
                return m_pulse.state() == QProcess::NotRunning ||
                       RunQuietly(QStringLiteral("pactl"), {QStringLiteral("info")}, m_env);
            },
            15s) ||
        m_pulse.state() == QProcess::NotRunning) {
        QFile log(m_dir.path() + QStringLiteral("/pulse.log"));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("pulseaudio does not answer: ") + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    return true;
}

void DesktopSession::StopSoundServer()
{
    EndProcess(m_parec);
    EndProcess(m_pulse);
}

// Clears the old error first, because StartPulse writes m_error only on failure. The socket path
// is the same each time, so PULSE_SERVER does not change.
bool DesktopSession::StartSoundServer()
{
    EndProcess(m_pulse);
    m_error.clear();
    return StartPulse();
}

// Lists the viewable children of the root window, from the bottom of the stack to the top. Each
// call asks the server afresh, and without a connection the list is empty.
std::vector<TopLevel> DesktopSession::Windows()
{
    std::vector<TopLevel> windows;
    if (!m_x)
        return windows;
    static const xcb_atom_t netWmName = Atom(m_x, "_NET_WM_NAME"), utf8 = Atom(m_x, "UTF8_STRING"),
                            type = Atom(m_x, "_NET_WM_WINDOW_TYPE"), dialog = Atom(m_x, "_NET_WM_WINDOW_TYPE_DIALOG"),
                            state = Atom(m_x, "_NET_WM_STATE"), above = Atom(m_x, "_NET_WM_STATE_ABOVE");
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr);
    const xcb_window_t focused = focus ? focus->focus : XCB_NONE;
    std::free(focus);

    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t w = children[i];
        // A window can vanish between the tree query and this request; the reply is then null and
        // the window is skipped.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable)
            continue;
        TopLevel t;
        t.id = w;
        QByteArray name = Property(m_x, w, netWmName, utf8);
        // Falls back to the older WM_NAME for windows without a _NET_WM_NAME.
        if (name.isEmpty())
            name = Property(m_x, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        t.title = QString::fromUtf8(name);
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, w), nullptr)) {
            t.geometry = QRect(g->x, g->y, g->width, g->height);
            std::free(g);
        }
        t.dialog = HasAtom(Property(m_x, w, type, XCB_ATOM_ATOM), dialog);
        t.staysOnTop = HasAtom(Property(m_x, w, state, XCB_ATOM_ATOM), above);
        t.hasFocus = focused == w;
        windows.push_back(t);
    }
    std::free(tree);
    return windows;
}

// Empty if nothing matches in time. The inner loop does not stop at a match, so of several the
// last one listed, the topmost, is returned.
std::optional<TopLevel> DesktopSession::WaitForWindow(const std::function<bool(const TopLevel&)>& match,
                                                      std::chrono::milliseconds timeout)
{
    std::optional<TopLevel> found;
    WaitUntil(
        [&] {
            for (const TopLevel& w : Windows())
                if (match(w))
                    found = w;
            return found.has_value();
        },
        timeout);
    return found;
}

bool DesktopSession::WaitForNoWindow(const std::function<bool(const TopLevel&)>& match,
                                     std::chrono::milliseconds timeout)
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

// Returns a null image if the server refuses or the pixels are not 24-bit colour in four bytes
// each; a window of 200 by 100 needs 80000 bytes.
QImage DesktopSession::Grab(const TopLevel& window)
{
    const QRect g = window.geometry;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(m_x,
                            xcb_get_image(m_x, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0, std::uint16_t(g.width()),
                                          std::uint16_t(g.height()), ~0u),
                            nullptr);
    if (!reply)
        return {};
    QImage image;
    // QImage only wraps the reply's memory, so copy() has to take the pixels out before the reply
    // is freed.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) >= g.width() * g.height() * 4)
        image = QImage(xcb_get_image_data(reply), g.width(), g.height(), g.width() * 4, QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

// Sends the message a window manager sends for the close button, so the program runs its own
// closing path and may still decline. Nothing here waits for the result.
void DesktopSession::RequestClose(const TopLevel& window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.id;
    event.type = Atom(m_x, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(m_x, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_x, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests; without the flush the event could stay unsent until some later call.
    xcb_flush(m_x);
}

// Waits up to 2 s for the server to report the focus, so that keys sent next reach this window. A
// window no longer listed ends the wait too, and no result is returned.
void DesktopSession::Focus(const TopLevel& window)
{
    xcb_set_input_focus(m_x, XCB_INPUT_FOCUS_POINTER_ROOT, window.id, XCB_CURRENT_TIME);
    xcb_flush(m_x);
    WaitUntil(
        [&] {
            for (const TopLevel& w : Windows())
                if (w.id == window.id)
                    return w.hasFocus;
            return true;
        },
        2s);
}

// Returns once xdotool has ended. Its failure is not reported, so a test notices it only by the
// missing effect.
void DesktopSession::Xdotool(const QStringList& args)
{
    RunQuietly(QStringLiteral("xdotool"), args, m_env);
}

// The focus comes first because Return goes to whichever window holds it. True once this very
// window is gone, even if another box has taken its place.
bool DesktopSession::AnswerBox(const TopLevel& box)
{
    Focus(box);
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return WaitForNoWindow([&](const TopLevel& w) { return w.id == box.id; }, 5s);
}

// Puts two inputs into one recording: Tab and space, then key 1 held for 350 ms. The 300 ms after
// its release let the sound ring before the capture ends.
StereoAudio DesktopSession::CaptureButtonAndKeyStrikes(const QString& keepAs)
{
    StartCapture();
    Xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")});
    Xdotool({QStringLiteral("keydown"), QStringLiteral("1")});
    Sleep(350ms);
    Xdotool({QStringLiteral("keyup"), QStringLiteral("1")});
    Sleep(300ms);
    return StopCapture(keepAs);
}

// Returns only when sound data is flowing, so that a strike made right afterwards is not lost. A
// capture still running is ended first, and each start empties the file, so old bytes cannot pass
// for first data.
void DesktopSession::StartCapture()
{
    EndProcess(m_parec);
    DieWithTheTest(m_parec);
    m_parec.setProcessEnvironment(m_env);
    m_parec.setStandardOutputFile(m_dir.path() + QStringLiteral("/capture.raw"));
    m_parec.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_parec.start(QStringLiteral("parec"), {QStringLiteral("--device=velmiro_e2e.monitor"), QStringLiteral("--raw"),
                                            QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                            QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10")});
    m_parec.waitForStarted(5000);
    // A monitor stream delivers its first data most of a second after it connects.
    const QString file = m_dir.path() + QStringLiteral("/capture.raw");
    WaitUntil([&] { return QFileInfo(file).size() > 0 || m_parec.state() == QProcess::NotRunning; }, 10s);
    // A byte offset, not a time: 16-bit stereo at 48000 Hz makes 192000 bytes a second.
    // StopCapture drops what lies before it.
    m_captureStart = QFileInfo(file).size();
    Sleep(100ms);
}

QString DesktopSession::CaptureFile() const
{
    return m_dir.path() + QStringLiteral("/capture.raw");
}

void DesktopSession::EndCapture()
{
    Sleep(100ms); // what the sink holds still has to reach the file
    // The check matters: with no process running, processId() is 0, and kill() on 0 would signal
    // the test's own process group.
    if (m_parec.state() != QProcess::NotRunning)
        ::kill(pid_t(m_parec.processId()), SIGINT); // parec writes out what it holds on SIGINT
    // Also false when parec had already ended; EndProcess then does nothing.
    if (!m_parec.waitForFinished(3000))
        EndProcess(m_parec);
}

StereoAudio DesktopSession::StopCapture(const QString& keepAs)
{
    EndCapture();
    QFile file(CaptureFile());
    file.open(QIODevice::ReadOnly);
    // What came before the start was there before the test acted.
    file.seek(CaptureStartByte());
    // The rate has to match the one given to parec, or every onset time would be off.
    const StereoAudio audio = StereoAudio::FromS16(file.readAll(), 48000);
    // The saved file holds the trimmed sound, the same that the test judges.
    if (!keepAs.isEmpty())
        audio.SaveWav(ArtifactPath(keepAs));
    return audio;
}

// The child's output goes straight to the test's own, so its messages appear in the test log.
ChildProcess::ChildProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    DieWithTheTest(m_process);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(program, args);
    m_process.waitForStarted(5000);
}

ChildProcess::~ChildProcess()
{
    EndProcess(m_process);
}

// Empty while the process still runs at the timeout, -1 if it crashed or was killed by a signal,
// otherwise its exit code. Exit codes on Linux run from 0 to 255, so -1 cannot be mistaken for
// one.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(int(timeout.count())))
        return std::nullopt;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
