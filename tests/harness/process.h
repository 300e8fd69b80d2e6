// Processes the harness starts: the programs under test, the servers of a private desktop and
// the tools that drive them. Each is started here with its own environment and ended here by
// its process id (asked first, then killed), and it dies with the harness even when the harness
// crashes, so that no run leaves anything behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A process environment, built from the caller's or from nothing.
class Environment {
public:
    static Environment System();

    void Set(const std::string& name, const std::string& value) { m_vars[name] = value; }
    void Unset(const std::string& name) { m_vars.erase(name); }
    bool Has(const std::string& name) const { return m_vars.count(name) != 0; }
    // Empty when unset.
    std::string Get(const std::string& name) const;
    // "NAME=value" each, for execve.
    std::vector<std::string> Entries() const;

private:
    std::map<std::string, std::string> m_vars;
};

// Where a child's standard output or error goes.
struct Redirect {
    enum class To { Inherit, Null, File, Pipe };
    To to = To::Inherit;
    std::string path; // File: appended to, created when missing

    static Redirect Inherit() { return {}; }
    static Redirect Null() { return {To::Null, {}}; }
    static Redirect File(const std::string& path) { return {To::File, path}; }
    // Kept for the harness to read (Output()).
    static Redirect Pipe() { return {To::Pipe, {}}; }
};

struct ExitStatus {
    bool signalled = false; // ended by a signal (a crash, or killed) rather than by exiting
    int code = 0;           // the exit status, or the signal's number
    std::string Describe() const;
};

class Process {
public:
    struct Options {
        std::optional<Environment> env; // the caller's when not given
        Redirect out, err;
        // A descriptor of the caller's handed to the child as its descriptor 3 (Xvfb -displayfd 3).
        int passAsFd3 = -1;
    };
    enum class Stream { Out, Err };

    Process() = default;
    Process(const std::vector<std::string>& argv, const Options& options) { Start(argv, options); }
    ~Process() { End(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // False, with Error() saying why, when the program cannot be run at all. A process already
    // running is ended first.
    bool Start(const std::vector<std::string>& argv, const Options& options);
    const std::string& Error() const { return m_error; }

    pid_t Pid() const { return m_pid; }
    bool Running();
    // The exit status, or nothing while it still runs after the timeout.
    std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);
    // The same as an exit code, with -1 for an end by a signal.
    std::optional<int> WaitForExitCode(std::chrono::milliseconds timeout);
    // Set once the process has been seen to end.
    const std::optional<ExitStatus>& Exit() const { return m_exit; }

    void Signal(int signal) const;
    // SIGTERM, and SIGKILL if it has not gone after `grace`; reaps it. Nothing when not running.
    void End(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // What a piped stream (Redirect::Pipe) has brought so far, read without blocking.
    const std::string& Output(Stream stream = Stream::Err);
    // Waits up to `timeout` for more of a piped stream; false when none came.
    bool WaitForOutput(Stream stream, std::chrono::milliseconds timeout);

private:
    struct Pipe {
        int fd = -1;
        std::string text;
    };
    Pipe& Of(Stream stream) { return stream == Stream::Out ? m_out : m_err; }
    void Drain(Pipe& pipe);
    void Reaped(int status);
    void ClosePipes();

    pid_t m_pid = 0;
    Pipe m_out, m_err;
    std::string m_error;
    std::optional<ExitStatus> m_exit;
};

// A process's options with both its outputs going to the log file `log`.
Process::Options Logged(const Environment& env, const std::string& log);
// A file's whole text; empty where it cannot be read.
std::string ReadFile(const std::string& path);
// The last lines of a log, for saying why a program did not come up.
std::string LogTail(const std::string& log);

// Runs a command to its end: its exit code, or nothing when it could not run or did not end
// within the timeout (it is killed then). Standard output goes to `output` when given, else
// nowhere; standard error where `err` says.
std::optional<int> RunToEnd(const std::vector<std::string>& argv, const Environment& env,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10), std::string* output = nullptr,
                            const Redirect& err = Redirect::Null());

// True once done() holds, polled every `poll`; asked once more at the end. The one wait of the
// tests, the soak and the benchmarks.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// When a process started, in clock ticks since boot: what tells it from a later one given the
// same id. Nothing when no such process runs.
std::optional<unsigned long long> ProcessStart(pid_t pid);
// Ends a process that is not a child of ours (one a script recorded), as Process::End does:
// SIGTERM, then SIGKILL if it has not gone after `grace`; only while the process of that id is
// the one that started at `start`. True once it is gone.
bool EndProcess(pid_t pid, unsigned long long start, std::chrono::milliseconds grace = std::chrono::seconds(3));

void Sleep(std::chrono::milliseconds duration);
