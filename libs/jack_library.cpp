#include "jack_library.h"

#include "libs/pipewire_library.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// jackd2's libjack talks to its server with write(2): a server that dies under a request (the
// close of a client, a connection) raises SIGPIPE, whose default ends the process. The write's
// error is what a sound program wants instead; a handler the process set itself is kept.
void KeepBrokenPipesFromEndingTheProcess()
{
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}
} // namespace

VELMIRO_DEFINE_LIBRARY(JackLibrary, VELMIRO_JACK_FUNCTIONS, VELMIRO_JACK_SONAME, LoadJack, Jack,
                       KeepBrokenPipesFromEndingTheProcess())

JackLibrary& JackStandIns()
{
    return JackLibraryLoaded().functions;
}

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ServerName()
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return server && *server ? server : "default";
}

// Where jackd2's server of that name listens for its clients.
std::string Jackd2SocketPath()
{
    std::string name = ServerName();
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    return std::getenv("JACK_PROMISCUOUS_SERVER") ? "/dev/shm/jack_" + name + "_0"
                                                  : "/dev/shm/jack_" + name + "_" + std::to_string(::geteuid()) + "_0";
}

} // namespace

bool Jackd2SocketExists()
{
    return Exists(Jackd2SocketPath());
}

bool Jackd2ServerAnswers()
{
    const std::string path = Jackd2SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // nothing learnt
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

bool JackLibraryIsJackd2s()
{
    const char* version = Jack().jack_get_version_string();
    return version && std::strncmp(version, "1.9.", 4) == 0;
}

bool JackLibraryFindsNoServer()
{
    return JackLibraryIsJackd2s() && !Jackd2SocketExists();
}

bool JackMayCloseDeadClients()
{
    // PipeWire's says "3.0.0.0 (using PipeWire 1.4.2)".
    const char* version = Jack().jack_get_version_string();
    return !(version && std::strstr(version, "PipeWire"));
}

namespace {
void Quiet(const char*) {}
} // namespace

void QuietJack()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        Jack().jack_set_error_function(Quiet);
        Jack().jack_set_info_function(Quiet);
    });
}

jack_client_t* OpenJackClient(const char* name, JackOpen open)
{
    if (JackLibraryFindsNoServer())
        return nullptr;
    jack_status_t status{};
    jack_client_t* client = Jack().jack_client_open(name, JackNoStartServer, &status);
    // For up to a second: a machine busy starting many clients at once keeps it up that long.
    const int retries = open == JackOpen::AskAgain ? 10 : 0;
    for (int retry = 0;
         !client && (status & (JackServerFailed | JackServerError)) && retry < retries && Jackd2SocketExists();
         ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client = Jack().jack_client_open(name, JackNoStartServer, &status);
    }
    return client;
}

void KeepForLateCalls(std::shared_ptr<void> callbackArgument)
{
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(mutex);
    if (std::find(kept->begin(), kept->end(), callbackArgument) == kept->end())
        kept->push_back(std::move(callbackArgument));
}

bool JackServerMayRun()
{
    if (Jackd2SocketExists() || Exists("/dev/shm/jack-" + std::to_string(::geteuid()) + "/" + ServerName() + "/jack_0"))
        return true;
    return PipeWireServerMayRun();
}
