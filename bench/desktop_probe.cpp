// Times a desktop program the way a player meets it, on the run's own X server:
//   launch: from exec to the main window mapped with its caption, then the peak resident set
//           once the window has been up a while, and what the program costs doing nothing;
//   strike: from a key press sent with xdotool to the sound's onset in a PulseAudio capture.
// The program is started here and ended here: closed as a window manager would close it
// (WM_DELETE_WINDOW), and killed by its process id only if it does not go.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_csv.h"
#include "bench/proc_status.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
Clock::duration Seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

// ---- the program under test ---------------------------------------------------------------

std::atomic<pid_t> g_child{0};

void KillChildAndExit(int)
{
    if (pid_t pid = g_child.load(); pid > 0)
        kill(pid, SIGKILL);
    _exit(130);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!log.empty()) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "desktop_probe: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// True while the process runs; once it has ended, false with its status in *status.
bool Running(pid_t pid, int* status)
{
    return waitpid(pid, status, WNOHANG) == 0;
}

bool WaitExit(pid_t pid, Clock::duration limit)
{
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
        if (!Running(pid, &status))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string DescribeExit(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}

// CPU time (from the scheduler's nanosecond account) and voluntary context switches, summed
// over the threads: each voluntary switch is the thread going to sleep, so one wake-up.
struct Usage {
    double cpuSeconds = 0;
    long long wakeUps = 0;
};

Usage ReadUsage(pid_t pid)
{
    Usage u;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return u;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        std::ifstream sched(task + "/schedstat");
        long long onCpuNs = 0;
        if (sched >> onCpuNs)
            u.cpuSeconds += onCpuNs / 1e9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                u.wakeUps += std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
    closedir(d);
    return u;
}

// ---- the X server ---------------------------------------------------------------------------

class Display {
public:
    bool Connect(std::string* why)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) {
            *why = "cannot connect to the X server (DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") + ")";
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_wmProtocols = Atom("WM_PROTOCOLS");
        m_wmDelete = Atom("WM_DELETE_WINDOW");
        m_netWmName = Atom("_NET_WM_NAME");
        m_utf8 = Atom("UTF8_STRING");
        // Every top-level window's creation and mapping is reported on the root.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }
    ~Display()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    xcb_atom_t Atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    std::string Title(xcb_window_t w)
    {
        for (auto [property, type] : {std::pair{m_netWmName, m_utf8}, std::pair<xcb_atom_t, xcb_atom_t>{XCB_ATOM_WM_NAME, XCB_ATOM_ANY}}) {
            auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, property, type, 0, 1024), nullptr);
            std::string text;
            if (r && r->type != XCB_ATOM_NONE)
                text.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
            std::free(r);
            if (!text.empty())
                return text;
        }
        return {};
    }

    // Waits for a top-level window with exactly this caption to be mapped, by the time the map
    // (or the caption, if it comes later) is reported. `alive` is asked between events.
    xcb_window_t WaitForWindow(const std::string& caption, Clock::time_point deadline,
                               const std::function<bool()>& alive, Clock::time_point* mappedAt)
    {
        std::vector<xcb_window_t> mapped;
        xcb_window_t found = XCB_NONE;
        Pump(deadline, alive, [&](xcb_generic_event_t* e, Clock::time_point at) {
            xcb_window_t w = XCB_NONE;
            switch (e->response_type & 0x7F) {
            case XCB_MAP_NOTIFY:
                w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                mapped.push_back(w);
                {
                    // A caption set after mapping shows up as a property change.
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
                }
                break;
            case XCB_PROPERTY_NOTIFY:
                w = reinterpret_cast<xcb_property_notify_event_t*>(e)->window;
                if (std::find(mapped.begin(), mapped.end(), w) == mapped.end())
                    w = XCB_NONE;
                break;
            default:
                break;
            }
            if (w != XCB_NONE && Title(w) == caption) {
                found = w;
                *mappedAt = at;
            }
            return found != XCB_NONE;
        });
        return found;
    }

    void Focus(xcb_window_t w)
    {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }

    // The moment this client hears of the next key press on the watched window.
    bool WaitForKeyPress(Clock::time_point deadline, const std::function<bool()>& alive, Clock::time_point* at)
    {
        bool seen = false;
        Pump(deadline, alive, [&](xcb_generic_event_t* e, Clock::time_point t) {
            if ((e->response_type & 0x7F) == XCB_KEY_PRESS) {
                seen = true;
                *at = t;
            }
            return seen;
        });
        return seen;
    }

    void Close(xcb_window_t w)
    {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = m_wmProtocols;
        m.data.data32[0] = m_wmDelete;
        m.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(m_c);
    }

    // Drops the events that came in meanwhile.
    void Drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c))
            std::free(e);
    }

private:
    // Hands each event, with the time it was read, to `handle` until it returns true, the
    // deadline passes or `alive` says no.
    void Pump(Clock::time_point deadline, const std::function<bool()>& alive,
              const std::function<bool(xcb_generic_event_t*, Clock::time_point)>& handle)
    {
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const bool done = handle(e, Clock::now());
                std::free(e);
                if (done)
                    return;
            }
            xcb_flush(m_c);
            if (Clock::now() >= deadline || !alive() || xcb_connection_has_error(m_c))
                return;
            poll(&fd, 1, 10);
        }
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_wmProtocols = XCB_ATOM_NONE, m_wmDelete = XCB_ATOM_NONE, m_netWmName = XCB_ATOM_NONE,
               m_utf8 = XCB_ATOM_NONE;
};

// ---- the sound ------------------------------------------------------------------------------

// Records a PulseAudio source (a null sink's monitor) in small blocks and keeps, for each, the
// time it arrived here and its first loud frame. A null sink renders a block as it begins to
// play it and hands it to its monitor at once, so the onset of a sound is the arrival of the
// first loud block plus the frames before the loud one; each onset is read against the wall
// clock near that very block, so the sink's drift does not add up. The capture's small blocks
// also set the sink's own block (a monitor passes its latency on): 2 ms, where velmiro's stream
// alone would have it hold 4 ms.
class Capture {
public:
    struct Block {
        Clock::time_point arrival;
        long firstLoud = -1; // frame of the first sample above kLoud, or -1
        Clock::time_point Onset() const { return arrival + std::chrono::microseconds(firstLoud * 1000000 / kRate); }
    };

    ~Capture() { Stop(); }

    bool Start(const std::string& source, std::string* why)
    {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "velmiro-bench-capture");
        pa_context_set_state_callback(m_context, &Capture::Signal, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(m_loop) < 0) {
            *why = "no PulseAudio server";
            return false;
        }
        pa_threaded_mainloop_lock(m_loop);
        bool ok = false;
        for (;;) {
            pa_context_state_t s = pa_context_get_state(m_context);
            if (s == PA_CONTEXT_READY) {
                ok = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(s))
                break;
            pa_threaded_mainloop_wait(m_loop);
        }
        if (ok) {
            pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
            m_stream = pa_stream_new(m_context, "capture", &spec, nullptr);
            pa_stream_set_state_callback(m_stream, &Capture::StreamSignal, this);
            pa_stream_set_read_callback(m_stream, &Capture::Read, this);
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.fragsize = 2 * kRate / 1000 * kFrameBytes; // 2 ms
            ok = pa_stream_connect_record(m_stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
            while (ok) {
                pa_stream_state_t s = pa_stream_get_state(m_stream);
                if (s == PA_STREAM_READY)
                    break;
                if (!PA_STREAM_IS_GOOD(s))
                    ok = false;
                else
                    pa_threaded_mainloop_wait(m_loop);
            }
        }
        if (!ok)
            *why = std::string("cannot record ") + source + ": " + pa_strerror(pa_context_errno(m_context));
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    void Stop()
    {
        if (m_loop)
            pa_threaded_mainloop_stop(m_loop);
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    // True once no loud block has arrived for `span` while blocks go on arriving.
    bool WaitQuiet(Clock::duration span, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_until(lock, deadline, [&] {
            const auto now = Clock::now();
            return !m_blocks.empty() && m_blocks.back().arrival >= now - 50ms && now - m_lastLoud >= span;
        });
    }

    // The first block arriving after `after` that carries a sample above kLoud.
    bool WaitOnset(Clock::time_point after, Clock::time_point deadline, Block* onset)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_until(lock, deadline, [&] {
            auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), after,
                                       [](const Block& b, Clock::time_point t) { return b.arrival < t; });
            it = std::find_if(it, m_blocks.end(), [](const Block& b) { return b.firstLoud >= 0; });
            if (it == m_blocks.end())
                return false;
            *onset = *it;
            return true;
        });
    }

    static constexpr float kLoud = 1e-3f; // -60 dBFS
    static constexpr unsigned kRate = 48000;
    static constexpr unsigned kFrameBytes = 2 * sizeof(float);

private:
    static void Signal(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Capture*>(self)->m_loop, 0); }
    static void StreamSignal(pa_stream*, void* self) { pa_threaded_mainloop_signal(static_cast<Capture*>(self)->m_loop, 0); }
    static void Read(pa_stream* s, size_t, void* self)
    {
        auto* c = static_cast<Capture*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            Block b;
            b.arrival = Clock::now();
            if (data) {
                const auto* f = static_cast<const float*>(data);
                for (size_t i = 0; i < bytes / sizeof(float); ++i)
                    if (std::fabs(f[i]) > kLoud) {
                        b.firstLoud = static_cast<long>(i / 2);
                        break;
                    }
            }
            {
                std::lock_guard lock(c->m_mutex);
                c->m_blocks.push_back(b);
                if (b.firstLoud >= 0)
                    c->m_lastLoud = b.arrival;
            }
            c->m_arrived.notify_all();
            pa_stream_drop(s);
        }
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Block> m_blocks;
    Clock::time_point m_lastLoud{};
};

// ---- the two measurements -------------------------------------------------------------------

struct Options {
    std::string mode;
    std::string caption;
    std::string subject = "program";
    std::string condition;
    int run = 1;
    std::string csv;
    std::string log;
    double memoryAfter = 1;
    double idle = 0;
    double timeout = 30;
    std::string monitor;
    std::vector<std::string> prepare;
    std::string key = "space";
    int strikes = 20;
    std::vector<std::string> command;
};

// Starts the program and waits for its window; on failure says why and leaves nothing running.
struct Session {
    Display x;
    pid_t pid = 0;
    xcb_window_t window = XCB_NONE;
    Clock::time_point started, mapped;
    int status = 0;

    bool Open(const Options& o, std::string* why)
    {
        if (!x.Connect(why))
            return false;
        started = Clock::now();
        pid = Spawn(o.command, o.log);
        g_child = pid;
        bool alive = true;
        window = x.WaitForWindow(o.caption, started + Seconds(o.timeout),
                                 [&] { return alive = Running(pid, &status); }, &mapped);
        if (window != XCB_NONE)
            return true;
        if (!alive) {
            *why = o.command[0] + " " + DescribeExit(status) + " before its window \"" + o.caption + "\" appeared";
            pid = 0;
        } else {
            *why = "no window \"" + o.caption + "\" within " + std::to_string(static_cast<int>(o.timeout)) + " s";
        }
        End();
        return false;
    }

    // Closes the window and waits; a program that stays is killed. False if it had to be.
    bool End()
    {
        if (pid <= 0)
            return true;
        bool closed = false;
        if (window != XCB_NONE) {
            x.Close(window);
            closed = WaitExit(pid, 10s);
        }
        if (!closed) {
            kill(pid, SIGTERM);
            if (!WaitExit(pid, 3s)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        pid = 0;
        g_child = 0;
        return closed;
    }
};

int Launch(const Options& o)
{
    BenchCsv csv(o.csv);
    Session s;
    std::string why;
    if (!s.Open(o, &why)) {
        std::printf("  %s %s run %d: %s\n", o.subject.c_str(), o.condition.c_str(), o.run, why.c_str());
        csv.Add("startup_failed", o.subject, o.condition, o.run, 1, "");
        return 1;
    }
    const double startup = Ms(s.mapped - s.started);
    csv.Add("startup_ms", o.subject, o.condition, o.run, startup, "ms");
    std::printf("  %-8s %-14s run %d: window in %7.1f ms", o.subject.c_str(), o.condition.c_str(), o.run, startup);

    std::this_thread::sleep_until(s.mapped + Seconds(o.memoryAfter));
    const long hwm = StatusKb(std::to_string(s.pid), "VmHWM:");
    if (hwm > 0) {
        csv.Add("peak_rss_mib", o.subject, o.condition, o.run, hwm / 1024.0, "MiB");
        std::printf(", peak resident %6.1f MiB", hwm / 1024.0);
    }
    if (o.idle > 0) {
        const Usage before = ReadUsage(s.pid);
        const auto from = Clock::now();
        std::this_thread::sleep_for(Seconds(o.idle));
        const Usage after = ReadUsage(s.pid);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        const double cpu = 100 * (after.cpuSeconds - before.cpuSeconds) / seconds;
        const double wakeUps = (after.wakeUps - before.wakeUps) / seconds;
        csv.Add("idle_cpu_pct", o.subject, o.condition, o.run, cpu, "% of a core");
        csv.Add("idle_wakeups_per_s", o.subject, o.condition, o.run, wakeUps, "per s");
        std::printf(", idle %.2f %% of a core, %.0f wake-ups/s", cpu, wakeUps);
    }
    const bool closed = s.End();
    std::printf("%s\n", closed ? "" : " (did not close; killed)");
    return 0;
}

int Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, "");
    if (!WaitExit(pid, 10s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return 0;
}

int Strike(const Options& o)
{
    BenchCsv csv(o.csv);
    Capture capture;
    std::string why;
    if (!capture.Start(o.monitor, &why)) {
        std::printf("  %s: %s\n", o.subject.c_str(), why.c_str());
        return 1;
    }
    Session s;
    if (!s.Open(o, &why)) {
        std::printf("  %s: %s\n", o.subject.c_str(), why.c_str());
        return 1;
    }
    auto alive = [&] { return Running(s.pid, &s.status); };
    std::this_thread::sleep_for(1s);
    s.x.Focus(s.window);
    std::this_thread::sleep_for(100ms);
    for (const std::string& key : o.prepare)
        Xdotool({"key", key});
    std::this_thread::sleep_for(300ms);

    // Half the strikes come to a program that has had 2 s of quiet (its output at rest), half
    // just after the previous one has died away, sooner than an output rests.
    std::mt19937 random(4242);
    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < o.strikes && alive(); ++i) {
        const bool fromRest = i % 2 == 0;
        if (!capture.WaitQuiet(fromRest ? 2000ms : 100ms, Clock::now() + 10s)) {
            std::printf("  %s: the capture does not fall quiet\n", o.subject.c_str());
            break;
        }
        if (!fromRest)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 50)(random)));
        s.x.Drain();
        const auto sent = Clock::now();
        std::vector<std::string> argv{"xdotool", "key", o.key};
        pid_t xdotool = Spawn(argv, "");
        Clock::time_point pressed;
        const bool seen = s.x.WaitForKeyPress(sent + 2s, alive, &pressed);
        if (!WaitExit(xdotool, 5s)) {
            kill(xdotool, SIGKILL);
            waitpid(xdotool, nullptr, 0);
        }
        if (!seen)
            pressed = sent;
        Capture::Block onset{};
        const char* condition = fromRest ? "after 2 s of quiet" : "soon after a strike";
        if (capture.WaitOnset(pressed, pressed + 2s, &onset)) {
            const double ms = Ms(onset.Onset() - pressed);
            latencies.push_back(ms);
            csv.Add("e2e_strike_ms", o.subject, o.condition, i + 1, ms, "ms");
            csv.Add("e2e_strike_ms", o.subject, o.condition + " " + condition, i + 1, ms, "ms");
        } else {
            ++lost;
        }
        if (!seen)
            std::printf("  %s: strike %d: key press not seen on the window; timed from xdotool's start\n",
                        o.subject.c_str(), i + 1);
    }
    csv.Add("e2e_strikes_lost", o.subject, o.condition, 1, lost, "strikes");
    const bool closed = s.End();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        std::printf("  %-8s no strike was heard (%d lost)\n", o.subject.c_str(), lost);
    else
        std::printf("  %-8s key -> onset: min %.1f  median %.1f  max %.1f ms, n=%zu, lost %d%s\n", o.subject.c_str(),
                    latencies.front(), latencies[latencies.size() / 2], latencies.back(), latencies.size(), lost,
                    closed ? "" : " (did not close; killed)");
    return latencies.empty() ? 1 : 0;
}

int Usage(const char* why)
{
    if (why)
        std::fprintf(stderr, "desktop_probe: %s\n", why);
    std::fprintf(stderr,
                 "usage: desktop_probe launch --caption TEXT [--memory-after S] [--idle S] [common] -- PROGRAM ARGS...\n"
                 "       desktop_probe strike --caption TEXT --monitor SOURCE [--prepare KEY]... [--key KEY]\n"
                 "                            [--strikes N] [common] -- PROGRAM ARGS...\n"
                 "common: [--subject NAME] [--condition TEXT] [--run N] [--csv FILE] [--log FILE] [--timeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGINT, KillChildAndExit);
    signal(SIGTERM, KillChildAndExit);
    Options o;
    if (argc < 2)
        return Usage(nullptr);
    o.mode = argv[1];
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            return Usage(("missing value for " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--caption")
            o.caption = v;
        else if (a == "--subject")
            o.subject = v;
        else if (a == "--condition")
            o.condition = v;
        else if (a == "--run")
            o.run = std::atoi(v.c_str());
        else if (a == "--csv")
            o.csv = v;
        else if (a == "--log")
            o.log = v;
        else if (a == "--memory-after")
            o.memoryAfter = std::atof(v.c_str());
        else if (a == "--idle")
            o.idle = std::atof(v.c_str());
        else if (a == "--timeout")
            o.timeout = std::atof(v.c_str());
        else if (a == "--monitor")
            o.monitor = v;
        else if (a == "--prepare")
            o.prepare.push_back(v);
        else if (a == "--key")
            o.key = v;
        else if (a == "--strikes")
            o.strikes = std::max(1, std::atoi(v.c_str()));
        else
            return Usage(("unknown option " + a).c_str());
    }
    o.command.assign(argv + i, argv + argc);
    if (o.command.empty() || o.caption.empty())
        return Usage("a caption and a program are needed");
    if (o.mode == "launch")
        return Launch(o);
    if (o.mode == "strike") {
        if (o.monitor.empty())
            return Usage("strike needs --monitor");
        return Strike(o);
    }
    return Usage("the mode is launch or strike");
}
