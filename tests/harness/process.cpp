/*
 * Starts child processes with fork and execve, follows them with waitpid and ends them with
 * signals. Start prepares arguments, environment and descriptors before the fork, then waits on a
 * pipe to learn whether the exec worked. Running is where an ended child is normally reaped, and
 * WaitForExit, WaitForExitCode and End build on it. Piped output gathers in each Pipe's text
 * through Drain, which runs only when a caller asks for output or the process is ended. EndProcess
 * handles processes that are no children of ours, so it goes by /proc instead of waitpid.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's path as execve needs it, found on the PATH the child will have.
std::string Resolve(const std::string& program, const Environment& env)
{
    // A name with a slash is taken as it stands; if it cannot be run, execve fails and Start
    // reports that.
    if (program.find('/') != std::string::npos)
        return program;
    std::string path = env.Has("PATH") ? env.Get("PATH") : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    // The bound includes path.size() so that an empty last entry counts, as the current directory:
    // "/bin:" gives "/bin" with from 0, then "." with from 5, and stops at 6.
    while (from <= path.size()) {
        const std::size_t to = std::min(path.find(':', from), path.size());
        const std::string dir = to > from ? path.substr(from, to - from) : ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return {};
}

// Gives -1 where nothing is to be opened: for Inherit, and for Pipe, whose write end Start puts
// in. O_APPEND lets output and error share one log through two separate descriptors without
// overwriting each other.
int OpenTarget(const Redirect& r)
{
    switch (r.to) {
    case Redirect::To::Null:
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    case Redirect::To::File:
        return ::open(r.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    default:
        return -1;
    }
}

} // namespace

Environment Environment::System()
{
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        // Split at the first '=', so a value may hold more of them: "A=b=c" is A with the value
        // "b=c". An entry without one is left out.
        const char* equals = std::strchr(*e, '=');
        if (equals)
            env.m_vars[std::string(*e, std::size_t(equals - *e))] = equals + 1;
    }
    return env;
}

std::string Environment::Get(const std::string& name) const
{
    const auto it = m_vars.find(name);
    return it == m_vars.end() ? std::string() : it->second;
}

std::vector<std::string> Environment::Entries() const
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : m_vars)
        entries.push_back(name + "=" + value);
    return entries;
}

std::string ExitStatus::Describe() const
{
    if (signalled)
        return std::string("ended by signal ") + ::strsignal(code);
    return "exited with status " + std::to_string(code);
}

bool Process::Start(const std::vector<std::string>& argv, const Options& options)
{
    // Comes before the resets: End still needs the old process id and pipes, and it may set m_exit
    // and add to the old text.
    End();
    m_exit.reset();
    m_error.clear();
    m_out = {};
    m_err = {};
    if (argv.empty()) {
        m_error = "no program given";
        return false;
    }
    const Environment env = options.env ? *options.env : Environment::System();
    const std::string path = Resolve(argv[0], env);
    if (path.empty()) {
        m_error = "cannot run " + argv[0] + ": not found";
        return false;
    }

    // Everything the child needs is made here: between fork and exec only async-signal-safe
    // calls are allowed, and other threads of ours may hold the allocator's lock.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A named vector, because envp points into its strings until execve has used them.
    const std::vector<std::string> entries = env.Entries();
    for (const std::string& e : entries)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int targets[2] = {OpenTarget(options.out), OpenTarget(options.err)};
    int pipes[2][2] = {{-1, -1}, {-1, -1}};
    const Redirect* redirects[2] = {&options.out, &options.err};
    for (int i = 0; i < 2; ++i)
        if (redirects[i]->to == Redirect::To::Pipe && ::pipe2(pipes[i], O_CLOEXEC) == 0)
            targets[i] = pipes[i][1];
    // Tells the parent why exec failed; closed by a successful exec.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    // Taken before the fork, for the child to compare: had the parent died before prctl took
    // effect, the death signal would never come, so the child leaves by itself.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // A blocked signal mask and an ignored SIGPIPE both survive an exec, so the child is put
        // back to the defaults; with SIGTERM blocked, End would have to wait out its grace.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Index 0 becomes descriptor 1 and index 1 descriptor 2. The copies dup2 makes lack
        // close-on-exec, so they outlive the exec while the originals do not.
        for (int i = 0; i < 2; ++i)
            if (targets[i] >= 0)
                ::dup2(targets[i], i + 1);
        int first = 3;
        // When the descriptor is 3 already, dup2 would do nothing and leave close-on-exec set, so
        // the flag is cleared by hand.
        if (options.passAsFd3 >= 0) {
            if (options.passAsFd3 == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(options.passAsFd3, 3);
            first = 4;
        }
        // Nothing else of the harness's (X connections, sound server sockets) reaches the child.
        ::syscall(SYS_close_range, first, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        ::execve(path.c_str(), args.data(), envp.data());
        // Reached only when execve failed. The failure pipe is still open here, because the range
        // above was only marked close-on-exec, not closed.
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    // The parent must let go of the write ends, or reading a pipe would never come to its end. For
    // a pipe, targets[i] is the same descriptor as pipes[i][1], hence the else.
    for (int i = 0; i < 2; ++i) {
        if (pipes[i][1] >= 0)
            ::close(pipes[i][1]);
        else if (targets[i] >= 0)
            ::close(targets[i]);
    }
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        ::close(failure[0]);
        for (auto& p : pipes)
            if (p[0] >= 0)
                ::close(p[0]);
        return false;
    }
    m_pid = pid;
    m_out.fd = pipes[0][0];
    m_err.fd = pipes[1][0];
    // Only the parent's read ends become non-blocking, which Drain relies on; the child's writes
    // still block.
    for (Pipe* p : {&m_out, &m_err})
        if (p->fd >= 0)
            ::fcntl(p->fd, F_SETFL, O_NONBLOCK);

    // This read blocks until the exec is decided: 0 bytes mean it closed the pipe by succeeding, a
    // whole int is the errno of its failure.
    int error = 0;
    ssize_t got;
    do
        got = ::read(failure[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    if (got == sizeof error) {
        m_error = "cannot run " + argv[0] + ": " + std::strerror(error);
        // Reaps the child, which exits right after writing its error; clearing m_pid then keeps
        // later calls from acting on that id.
        WaitForExit(1s);
        m_pid = 0;
        ClosePipes();
        return false;
    }
    return true;
}

void Process::Reaped(int status)
{
    ExitStatus exit;
    exit.signalled = WIFSIGNALED(status);
    exit.code = exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    m_exit = exit;
}

// Not a plain query: it reaps the child and records its end. After that waitpid and kill are not
// used on the id again, since the system may give it to another process.
bool Process::Running()
{
    if (m_pid <= 0 || m_exit)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid)
        Reaped(status);
    else if (r < 0)
        m_exit = ExitStatus{true, 0}; // no longer ours to see
    return !m_exit;
}

// Looks at the process before the clock, so a timeout of zero still reports one that has already
// ended.
std::optional<ExitStatus> Process::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    return m_exit;
}

std::optional<int> Process::WaitForExitCode(std::chrono::milliseconds timeout)
{
    const std::optional<ExitStatus> exit = WaitForExit(timeout);
    if (!exit)
        return std::nullopt;
    return exit->signalled ? -1 : exit->code;
}

void Process::Signal(int signal) const
{
    if (m_pid > 0 && !m_exit)
        ::kill(m_pid, signal);
}

void Process::End(std::chrono::milliseconds grace)
{
    if (Running()) {
        ::kill(m_pid, SIGTERM);
        if (!WaitForExit(grace)) {
            ::kill(m_pid, SIGKILL);
            // Can wait without a limit, as SIGKILL cannot be caught or ignored.
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid)
                Reaped(status);
        }
    }
    // Saves what the child wrote last, so Output still returns it after the descriptors are
    // closed.
    for (Pipe* p : {&m_out, &m_err})
        Drain(*p);
    ClosePipes();
}

void Process::ClosePipes()
{
    for (Pipe* p : {&m_out, &m_err})
        if (p->fd >= 0) {
            ::close(p->fd);
            p->fd = -1;
        }
}

void Process::Drain(Pipe& pipe)
{
    if (pipe.fd < 0)
        return;
    char buffer[4096];
    // Ends at the end of the stream as well as when the pipe is empty for now (EAGAIN).
    for (;;) {
        const ssize_t got = ::read(pipe.fd, buffer, sizeof buffer);
        if (got > 0)
            pipe.text.append(buffer, std::size_t(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

const std::string& Process::Output(Stream stream)
{
    Pipe& p = Of(stream);
    Drain(p);
    return p.text;
}

bool Process::WaitForOutput(Stream stream, std::chrono::milliseconds timeout)
{
    Pipe& p = Of(stream);
    if (p.fd < 0)
        return false;
    // Only text that arrives during this call counts. A poll woken by the writer closing brings
    // none, so the answer is false.
    const std::size_t before = p.text.size();
    pollfd fd{p.fd, POLLIN, 0};
    if (::poll(&fd, 1, int(timeout.count())) > 0)
        Drain(p);
    return p.text.size() > before;
}

Process::Options Logged(const Environment& env, const std::string& log)
{
    Process::Options options;
    options.env = env;
    options.out = options.err = Redirect::File(log);
    return options;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LogTail(const std::string& log)
{
    const std::string text = ReadFile(log);
    return text.size() > 1500 ? "..." + text.substr(text.size() - 1500) : text;
}

std::optional<int> RunToEnd(const std::vector<std::string>& argv, const Environment& env,
                            std::chrono::milliseconds timeout, std::string* output, const Redirect& err)
{
    Process p;
    Process::Options options;
    options.env = env;
    options.out = output ? Redirect::Pipe() : Redirect::Null();
    options.err = err;
    if (!p.Start(argv, options))
        return std::nullopt;
    const auto end = Clock::now() + timeout;
    // Reading while it runs keeps a talkative child from blocking on a full pipe and so never
    // ending.
    while (p.Running() && Clock::now() < end)
        if (output)
            p.WaitForOutput(Process::Stream::Out, 10ms);
        else
            std::this_thread::sleep_for(2ms);
    if (p.Running()) {
        ::kill(p.Pid(), SIGKILL);
        p.WaitForExit(3s);
        return std::nullopt;
    }
    // Fetches what was written between the last poll and the exit.
    if (output)
        *output = p.Output(Process::Stream::Out);
    return p.WaitForExitCode(0ms);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

std::optional<unsigned long long> ProcessStart(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in parentheses (which may hold anything), field 22 is the start time.
    const std::size_t close = text.rfind(')');
    // Also the case when the process does not exist, as the text is then empty.
    if (close == std::string::npos)
        return std::nullopt;
    // What follows the parenthesis begins with field 3, the state, which is why the count starts
    // at 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && field == "Z")
            return std::nullopt; // it has ended, and only waits to be reaped
        if (i == 22)
            return std::stoull(field);
    }
    return std::nullopt;
}

bool EndProcess(pid_t pid, unsigned long long start, std::chrono::milliseconds grace)
{
    // An id that is gone, a zombie or one with another start time all compare unequal, so each
    // counts as ended and receives no signal.
    const auto ours = [&] { return pid > 0 && ProcessStart(pid) == start; };
    if (!ours())
        return true;
    ::kill(pid, SIGTERM);
    if (WaitUntil([&] { return !ours(); }, grace, 20ms))
        return true;
    ::kill(pid, SIGKILL);
    return WaitUntil([&] { return !ours(); }, 2s, 20ms);
}

void Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}
