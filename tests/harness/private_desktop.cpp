// Runs one command on a private desktop (tests/harness/desktop.h) and ends the desktop's
// servers by their process ids when it is done, whatever became of the command:
//
//   private_desktop [--sound-server NAME] [--window-manager NAME] [--keep-logs DIR]
//                   [--display-file FILE] -- COMMAND ARGS...
//
// The command finds the display and sound server in its environment (DISPLAY, PULSE_SERVER,
// ...), and in VELMIRO_SINK_MONITOR the source that records what the sink plays; --display-file
// writes the display (":N") to FILE once the desktop is up, for a script that starts other
// programs on it. The exit status is the command's, or 125 when the desktop could not start.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

int Usage(const char* why)
{
    if (why)
        std::fprintf(stderr, "private_desktop: %s\n", why);
    std::fprintf(stderr,
                 "usage: private_desktop [--sound-server NAME] [--window-manager NAME] [--keep-logs DIR] "
                 "[--display-file FILE] -- COMMAND ARGS...\n"
                 "sound servers: %s (default pulseaudio); window managers: %s (default none)\n",
                 Desktop::ServerNames(), Desktop::WindowManagerNames());
    return 2;
}

void KeepLogs(const std::string& from, const std::string& to)
{
    std::error_code ignored;
    std::filesystem::create_directories(to, ignored);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from, ignored))
        if (entry.is_regular_file(ignored) && entry.path().extension() == ".log")
            std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
}

} // namespace

int main(int argc, char** argv)
{
    std::string server = "pulseaudio", windowManager = "none", logs, displayFile;
    const option options[] = {{"sound-server", required_argument, nullptr, 's'},
                              {"window-manager", required_argument, nullptr, 'w'},
                              {"keep-logs", required_argument, nullptr, 'l'},
                              {"display-file", required_argument, nullptr, 'd'},
                              {nullptr, 0, nullptr, 0}};
    // "+": the options end at the command, whose own options are its own.
    for (int c; (c = getopt_long(argc, argv, "+", options, nullptr)) != -1;) {
        if (c == 's')
            server = optarg;
        else if (c == 'w')
            windowManager = optarg;
        else if (c == 'l')
            logs = optarg;
        else if (c == 'd')
            displayFile = optarg;
        else
            return Usage(nullptr);
    }
    const int i = optind;
    if (i >= argc)
        return Usage("no command given");
    const std::vector<std::string> command(argv + i, argv + argc);

    // A signal ends the command first, then the desktop, as at a normal end.
    struct sigaction action {};
    action.sa_handler = Stop;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);

    Desktop desktop(server, windowManager);
    if (!desktop.Error().empty()) {
        std::fprintf(stderr, "private_desktop: %s\n", desktop.Error().c_str());
        if (!logs.empty())
            KeepLogs(desktop.Dir(), logs);
        return 125;
    }
    if (!displayFile.empty()) {
        std::FILE* f = std::fopen(displayFile.c_str(), "w");
        const bool written = f && std::fprintf(f, "%s\n", desktop.Display().c_str()) >= 0;
        if ((f && std::fclose(f) != 0) || !written) {
            std::fprintf(stderr, "private_desktop: cannot write %s\n", displayFile.c_str());
            return 125;
        }
    }
    Environment env = desktop.Env();
    if (desktop.Sound() && !desktop.Sound()->Sink().monitor.empty())
        env.Set("VELMIRO_SINK_MONITOR", desktop.Sound()->Sink().monitor);
    Process process;
    if (!process.Start(command, {env, {}, {}, -1})) {
        std::fprintf(stderr, "private_desktop: %s\n", process.Error().c_str());
        return 127;
    }
    std::optional<ExitStatus> exit;
    while (!(exit = process.WaitForExit(std::chrono::milliseconds(50))) && !g_stop) {
    }
    if (!exit) {
        process.End();
        exit = process.Exit();
    }
    if (!logs.empty())
        KeepLogs(desktop.Dir(), logs);
    if (!exit)
        return 1;
    return exit->signalled ? 128 + exit->code : exit->code;
}
