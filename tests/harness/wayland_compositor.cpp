/*
 * Runs sway or weston headless in a private runtime folder and drives it through command-line
 * tools. The constructor does the whole start: it returns only once the log or the runtime folder
 * has shown how to reach the compositor, or with the reason in m_error. The socket paths and X
 * display found there feed the environments that tools and clients run in, so those are of use
 * only after a successful start. Window queries and typing work with sway alone, while screenshots
 * work with both.
 */
#include "wayland_compositor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

using namespace std::chrono_literals;

WaylandCompositor::WaylandCompositor(const std::string& kind, const std::string& dir)
    : m_kind(kind), m_dir(dir), m_runtime(dir + "/run")
{
    // The runtime folder must exist before the compositor starts, since its sockets are made
    // there. Mode 0700 is what the XDG rules ask of such a folder.
    std::filesystem::create_directories(m_runtime);
    ::chmod(m_runtime.c_str(), 0700);
    if (kind == "sway")
        StartSway();
    else if (kind == "weston")
        StartWeston();
    else
        m_error = "no such compositor: " + kind + " (" + Kinds() + ")";
}

WaylandCompositor::~WaylandCompositor()
{
    // The keyboard is a client of the compositor, so it ends first, while its server is still
    // there.
    m_keyboard.End();
    m_compositor.End();
}

// Built afresh on each call from the sockets known by then. Without DISPLAY, a tool cannot fall
// back to an X server outside this session.
Environment WaylandCompositor::ToolEnvironment() const
{
    Environment env = Environment::System();
    env.Unset("DISPLAY");
    env.Set("XDG_RUNTIME_DIR", m_runtime);
    env.Set("WAYLAND_DISPLAY", m_socket);
    if (!m_swaySocket.empty())
        env.Set("SWAYSOCK", m_swaySocket);
    return env;
}

Environment WaylandCompositor::ClientEnvironment(const Environment& base) const
{
    Environment env = base;
    // The desktop's own DISPLAY goes first and comes back only as this compositor's XWayland, so a
    // client cannot land on the wrong X server. With QT_QPA_PLATFORM gone, Qt chooses its platform
    // from the session.
    env.Unset("DISPLAY");
    env.Unset("QT_QPA_PLATFORM");
    env.Set("WAYLAND_DISPLAY", m_socket);
    env.Set("XDG_SESSION_TYPE", "wayland");
    if (!m_xDisplay.empty())
        env.Set("DISPLAY", m_xDisplay);
    return env;
}

bool WaylandCompositor::StartSway()
{
    const std::string home = m_dir + "/home", log = m_dir + "/sway.log";
    std::remove(log.c_str()); // appended to, and read
    std::filesystem::create_directories(home);
    std::ofstream(home + "/config") << "output HEADLESS-1 resolution 1280x1024\n"
                                       "xwayland disable\n"
                                       "default_border normal\n";
    Environment env = Environment::System();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"})
        env.Unset(name);
    env.Set("HOME", home);
    env.Set("XDG_RUNTIME_DIR", m_runtime);
    // The headless backend with the pixman renderer draws in memory, so neither a screen nor a GPU
    // is needed.
    env.Set("WLR_BACKENDS", "headless");
    env.Set("WLR_RENDERER", "pixman");
    env.Set("WLR_LIBINPUT_NO_DEVICES", "1");
    std::vector<std::string> argv{"sway", "-c", home + "/config"};
    // sway refuses root; nobody owns its folders then, and the tests (root) reach them still.
    if (::geteuid() == 0) {
        if (const passwd* nobody = ::getpwnam("nobody")) {
            // Ownership changes before the start, because sway, once it is nobody, must read its
            // config and create sockets in the 0700 runtime folder.
            for (const std::string& path : {m_runtime, home, home + "/config"})
                if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                    m_error = "cannot hand " + path + " to nobody";
            // Put in front, this makes setpriv the program started, which drops user, group and
            // extra groups and then runs sway with the arguments that follow.
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                       "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
        }
    }
    // An error from the ownership change is tested first, so sway is not started at all after one.
    if (!m_error.empty() || !m_compositor.Start(argv, Logged(env, log))) {
        m_error = "sway: " + (m_error.empty() ? m_compositor.Error() : m_error);
        return false;
    }
    // The whole file name has to match: "wayland-1" is taken as the display, while its lock file
    // "wayland-1.lock" is not.
    const std::regex display("wayland-[0-9]+"), ipc("sway-ipc\\..*\\.sock");
    WaitUntil(
        [&] {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_runtime, ec)) {
                const std::string name = entry.path().filename().string();
                if (std::regex_match(name, display))
                    m_socket = entry.path().string();
                else if (std::regex_match(name, ipc))
                    m_swaySocket = entry.path().string();
            }
            // Ends the wait early when sway has exited. The check after the wait then tells that
            // apart from success, as sockets may be left behind by a process that is gone.
            return !m_compositor.Running() || (!m_socket.empty() && !m_swaySocket.empty());
        },
        10s, 50ms);
    if (m_socket.empty() || m_swaySocket.empty() || !m_compositor.Running()) {
        m_error = "sway did not come up: " + LogTail(log);
        return false;
    }
    // A headless seat has no keyboard until a virtual one comes, and a program binds its
    // keyboard only then, too late for the keys of a wtype that brings it. One that stays, as
    // a desktop's keyboard does, gives every program its keyboard from the start.
    Process::Options keeper;
    // The tool environment needs both sockets, so the keyboard can start only here, after the
    // wait.
    keeper.env = ToolEnvironment();
    keeper.out = keeper.err = Redirect::Null();
    // wtype's sleep is in milliseconds: 2,000,000,000 of them is about 23 days, longer than a test
    // session, so the keyboard lasts until the destructor ends it.
    if (!m_keyboard.Start({"wtype", "-s", "2000000000"}, keeper)) {
        m_error = "wtype: " + m_keyboard.Error();
        return false;
    }
    return true;
}

bool WaylandCompositor::StartWeston()
{
    const std::string log = m_dir + "/weston.log";
    std::remove(log.c_str()); // appended to, and read for the X display
    Environment env = Environment::System();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        env.Unset(name);
    env.Set("XDG_RUNTIME_DIR", m_runtime);
    // --debug lets weston-screenshooter take the screen.
    if (!m_compositor.Start({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=1024",
                             "--socket=velmiro-wayland", "--idle-time=0", "--debug", "--xwayland"},
                            Logged(env, log))) {
        m_error = "weston: " + m_compositor.Error();
        return false;
    }
    // The socket's name is given on the command line, so its path is known without a search. Only
    // the X display number has to be read from the log.
    m_socket = m_runtime + "/velmiro-wayland";
    const std::regex listening("xserver listening on display (:[0-9]+)");
    WaitUntil(
        [&] {
            std::smatch match;
            const std::string text = ReadFile(log);
            // The group keeps the colon, so a log line ending in "display :1" gives ":1", ready to
            // use as DISPLAY.
            if (std::regex_search(text, match, listening))
                m_xDisplay = match[1];
            return !m_compositor.Running() || !m_xDisplay.empty();
        },
        10s, 50ms);
    if (m_xDisplay.empty() || !m_compositor.Running()) {
        m_error = "weston did not come up with XWayland: " + LogTail(log);
        return false;
    }
    return true;
}

// Asks sway for its whole tree and flattens it into a list. Under weston there is no sway socket,
// so the list is empty, as it is when swaymsg fails.
std::vector<WaylandCompositor::Window> WaylandCompositor::Windows() const
{
    std::vector<Window> windows;
    std::string tree;
    if (m_swaySocket.empty() || RunToEnd({"swaymsg", "-t", "get_tree"}, ToolEnvironment(), 5s, &tree) != 0)
        return windows;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        const QString type = node.value(QStringLiteral("type")).toString();
        // Workspaces and containers that only hold a layout carry no pid; a node with one is a
        // program's window.
        if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
            node.contains(QStringLiteral("pid"))) {
            const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
            windows.push_back(
                {node.value(QStringLiteral("name")).toString().toStdString(),
                 node.value(QStringLiteral("app_id")).toString().toStdString(),
                 QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                       r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt()),
                 node.value(QStringLiteral("focused")).toBool()});
        }
        // sway keeps floating windows in an array of their own, so dialogs would be missed by
        // walking "nodes" alone.
        for (const char* key : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
                walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    return windows;
}

// Compares the title exactly. When several windows share it, the last one in tree order is
// returned.
std::optional<WaylandCompositor::Window> WaylandCompositor::WaitForWindow(const std::string& title,
                                                                          std::chrono::milliseconds timeout) const
{
    std::optional<Window> found;
    WaitUntil(
        [&] {
            for (const Window& w : Windows())
                if (w.title == title)
                    found = w;
            return found.has_value();
        },
        timeout, 50ms);
    return found;
}

bool WaylandCompositor::WaitForNoWindow(const std::string& title, std::chrono::milliseconds timeout) const
{
    return WaitUntil(
        [&] {
            for (const Window& w : Windows())
                if (w.title == title)
                    return false;
            return true;
        },
        timeout, 50ms);
}

// sway reads the title as a regular expression; the anchors keep "Velmiro" from also closing a
// window whose caption merely contains it. True means that swaymsg succeeded, not that the window
// has gone, which WaitForNoWindow tells.
bool WaylandCompositor::Close(const std::string& title) const
{
    return RunToEnd({"swaymsg", "[title=\"^" + title + "$\"]", "kill"}, ToolEnvironment(), 5s) == 0;
}

QImage WaylandCompositor::Screenshot() const
{
    const std::string file = m_dir + "/screen.png";
    // With the previous picture removed, a tool that fails leads to a null image instead of an old
    // screen.
    std::remove(file.c_str());
    if (m_kind == "sway") {
        RunToEnd({"grim", file}, ToolEnvironment(), 10s);
    } else {
        // weston-screenshooter writes wayland-screenshot-<time>.png into its working folder.
        const std::string shots = m_dir + "/shots";
        // An emptied folder leaves the pattern below a single file to match, as mv could not
        // rename several to one name.
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        // The shell receives the folder as $0 and the target as $1, so paths with spaces need no
        // escaping in the script.
        RunToEnd({"sh", "-c", "cd \"$0\" && weston-screenshooter && mv wayland-screenshot-*.png \"$1\"", shots, file},
                 ToolEnvironment(), 10s);
    }
    return QImage(QString::fromStdString(file));
}

bool WaylandCompositor::Type(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The kind is tested first, so under weston nothing is run and the result is false.
    return m_kind == "sway" && RunToEnd(argv, ToolEnvironment(), 10s) == 0;
}
