/*
 * Asks the Wayland compositor which interfaces it offers, in its own wire protocol over its Unix
 * socket, and turns the answer into the environment variables from which Qt picks its platform and
 * buffer integration. ChooseWindowPlatform takes the list from WaylandGlobals; where it decides
 * for Wayland, it has DrawWithoutOpenGL set up the drawing and put a message filter in front of
 * Qt's handler. The decisions are handed to Qt through the environment, so they must be made
 * before Qt reads it.
 */
#include "wayland_session.h"

#include <QString>
#include <QtGlobal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The wire protocol: each message a header of the object's id and (size << 16 | opcode), then
// its arguments in 32-bit words; a string is its length (with its NUL), then its bytes, padded.
constexpr std::uint32_t kDisplay = 1, kRegistry = 2, kCallback = 3;
constexpr std::uint16_t kDisplaySync = 0, kDisplayGetRegistry = 1;
constexpr std::uint16_t kRegistryGlobal = 0, kCallbackDone = 0;

// An absolute WAYLAND_DISPLAY is the path itself; any other name goes under XDG_RUNTIME_DIR, so
// wayland-1 with /run/user/1000 gives /run/user/1000/wayland-1. Empty where a relative name has no
// runtime directory, which WaylandGlobals takes as no compositor.
std::string SocketPath()
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::string name = display && *display ? display : "wayland-0";
    if (name.front() == '/')
        return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? std::string(runtime) + "/" + name : std::string();
}

// Appends a request whose one argument is the id of the object it creates. Two header words and
// that argument make the fixed 12 bytes; for get_registry the second word is 12 << 16 | 1 =
// 0xC0001.
void Put(std::vector<std::uint32_t>& out, std::uint32_t object, std::uint16_t opcode, std::uint32_t newId)
{
    out.insert(out.end(), {object, (12u << 16) | opcode, newId});
}

} // namespace

// Sends get_registry and sync together. The compositor answers in order, so the callback's done
// event follows the last global and marks the list as complete. A timeout or a closed socket
// before it gives nothing rather than a partial list.
std::optional<std::vector<std::string>> WaylandGlobals(std::chrono::milliseconds wait)
{
    const std::string path = SocketPath();
    sockaddr_un address{};
    // The path needs room for its NUL as well: the copy below takes size + 1 bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<std::string>> globals;
    std::vector<std::uint32_t> request;
    Put(request, kDisplay, kDisplayGetRegistry, kRegistry);
    Put(request, kDisplay, kDisplaySync, kCallback);
    const auto bytes = static_cast<ssize_t>(request.size() * sizeof(std::uint32_t));
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
    // program. A short send counts as a failure.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), static_cast<std::size_t>(bytes), MSG_NOSIGNAL) == bytes) {
        std::vector<std::string> names;
        std::vector<unsigned char> in;
        // One deadline for the whole answer: the time left is worked out anew before each read, so
        // a slow trickle of data cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() + wait;
        for (bool done = false; !done;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            unsigned char buffer[4096];
            const ssize_t got = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0
                                    ? ::recv(fd, buffer, sizeof buffer, 0)
                                    : -1;
            if (got <= 0)
                break;
            // The socket is a byte stream and a read may end inside a message; what is incomplete
            // stays in `in` until the next read adds to it.
            in.insert(in.end(), buffer, buffer + got);
            // Whole messages off the front.
            while (in.size() >= 8 && !done) {
                std::uint32_t header[2];
                std::memcpy(header, in.data(), 8);
                // The size counts the 8 header bytes too, and padding makes every message a whole
                // number of words.
                const std::size_t size = header[1] >> 16;
                if (size < 8 || size % 4 != 0)
                    return std::nullopt; // not the protocol
                if (in.size() < size)
                    break;
                const std::uint16_t opcode = header[1] & 0xFFFF;
                // After the header come the global's 4-byte number, the string's length at byte 12
                // and its text from byte 16. For wl_shm the length is 7 with the NUL, and 6
                // characters are kept.
                if (header[0] == kRegistry && opcode == kRegistryGlobal && size >= 16) {
                    std::uint32_t length = 0;
                    std::memcpy(&length, in.data() + 12, 4);
                    if (length > 0 && 16 + length <= size)
                        names.emplace_back(reinterpret_cast<const char*>(in.data() + 16), length - 1);
                } else if (header[0] == kCallback && opcode == kCallbackDone) {
                    done = true;
                    globals = std::move(names);
                }
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
            }
        }
    }
    ::close(fd);
    return globals;
}

namespace {

// The handler that was there before the filter; while it is null, the filter prints to stderr
// itself.
QtMessageHandler g_qtHandler = nullptr;

// Qt's words for the integration it was told not to load: nothing has gone wrong.
void DropBufferIntegrationWords(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
        (text.startsWith(QLatin1String("Failed to load client buffer integration")) ||
         text.startsWith(QLatin1String("Available client buffer integrations"))))
        return;
    if (g_qtHandler)
        g_qtHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

// An integration the user chose is kept, and then the filter is not installed either, so Qt's
// words about loading it still show.
void DrawWithoutOpenGL()
{
    // The widgets draw into shared memory; Qt's default integration (wayland-egl) would load Mesa
    // and LLVM for windows that never use them: some 50 MB of a 90 MB start.
    if (const char* chosen = std::getenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"); chosen && *chosen)
        return;
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
    g_qtHandler = qInstallMessageHandler(DropBufferIntegrationWords);
}

std::string ChooseWindowPlatform()
{
    // A variable set to an empty string counts as not set.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // WAYLAND_SOCKET hands over a connection already open, which need not lead to the compositor
    // that WAYLAND_DISPLAY names.
    if (set("QT_QPA_PLATFORM") || !set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET"))
        return {};
    // A compositor that does not answer in this time is no desktop to draw on anyway.
    const std::optional<std::vector<std::string>> globals = WaylandGlobals(std::chrono::milliseconds(500));
    if (!globals)
        return {};
    if (std::find(globals->begin(), globals->end(), "zxdg_decoration_manager_v1") != globals->end()) {
        DrawWithoutOpenGL();
        return "window: Wayland (the compositor draws the window's frame)";
    }
    // Without an X server xcb could not start at all, so Wayland is kept in spite of the frame.
    if (!set("DISPLAY")) {
        DrawWithoutOpenGL();
        return "window: Wayland; the compositor draws no frames and no X server is there, so Qt's own frame "
               "shows buttons the window does not have";
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return "window: X11 through XWayland (the compositor draws no frames for Wayland windows)";
}
