#include "jack_midi.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

#include "libs/jack_library.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "Velmiro MIDI";
constexpr const char* kPortName = "out";
// While an input is open: how often the watcher looks for its port again, and for a server that
// went away. Both well within the second in which a receiver that is back must be reached.
constexpr std::chrono::milliseconds kLookAgain{100};
constexpr std::chrono::milliseconds kServerRetry{500};
// A message still queued this long after it was sent waited through a server that was away:
// it is dropped, never played late.
constexpr std::chrono::milliseconds kStale{100};

struct Message {
    Clock::rep sent = 0;
    unsigned open = 0; // the open it was sent on
    unsigned char bytes[3] = {};
    unsigned char length = 0;
};

// One writer (the caller's thread) and one reader (the server's process thread), neither of
// which ever waits for the other.
class MessageRing {
public:
    bool Push(const Message& message)
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == m_slots.size())
            return false;
        m_slots[head % m_slots.size()] = message;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }
    bool Pop(Message* message)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return false;
        *message = m_slots[tail % m_slots.size()];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool Empty() const { return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire); }

private:
    std::array<Message, 1024> m_slots{};
    std::atomic<std::size_t> m_head{0}, m_tail{0};
};

} // namespace

struct JackMidiPorts::State {
    // The watcher's alone.
    jack_client_t* client = nullptr;
    std::string ownPrefix; // "Velmiro MIDI:", as the server named the client
    // Shared with the server's process thread.
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<unsigned> open{0}; // the open in force; messages of an earlier one are dropped
    MessageRing ring;

    std::mutex mutex;
    std::condition_variable changed;  // to the watcher
    std::condition_variable answered; // from it
    bool started = false;
    bool stop = false;
    bool lost = false;  // the server went away
    bool moved = false; // a port came or went on the server
    unsigned looksAsked = 0, looksDone = 0;
    std::vector<std::string> inputs;
    std::string target; // the input to keep connected; empty while none is open
    unsigned opensAsked = 0, opensDone = 0;
    std::string openError;
    unsigned closesAsked = 0, closesDone = 0;
    std::promise<void> ended;
};

namespace {

using State = JackMidiPorts::State;

int Process(jack_nframes_t frames, void* arg)
{
    auto* s = static_cast<State*>(arg);
    jack_port_t* port = s->port.load(std::memory_order_acquire);
    void* buffer = port ? Jack().jack_port_get_buffer(port, frames) : nullptr;
    if (buffer)
        Jack().jack_midi_clear_buffer(buffer);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep stale = std::chrono::duration_cast<Clock::duration>(kStale).count();
    const unsigned open = s->open.load(std::memory_order_acquire);
    Message m;
    while (s->ring.Pop(&m))
        if (buffer && m.open == open && now - m.sent < stale)
            Jack().jack_midi_event_write(buffer, 0, m.bytes, m.length);
    s->cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

// On libjack's threads, where the server may not be asked anything: the watcher is woken.
void Wake(State* s, bool State::*flag)
{
    {
        std::lock_guard lock(s->mutex);
        s->*flag = true;
    }
    s->changed.notify_one();
}
void PortMoved(jack_port_id_t, int, void* arg)
{
    Wake(static_cast<State*>(arg), &State::moved);
}
void Shutdown(void* arg)
{
    Wake(static_cast<State*>(arg), &State::lost);
}
// JACK's own library calls the one with the reason; PipeWire's only the plain one.
void ShutdownWithReason(jack_status_t, const char*, void* arg)
{
    Shutdown(arg);
}

bool OpenClient(State& s, JackOpen open, std::string* reason)
{
    *reason = "no JACK server running";
    if (!JackServerMayRun())
        return false;
    std::string why;
    if (!LoadJack(&why)) {
        *reason = "cannot load JACK's library: " + why;
        return false;
    }
    QuietJack();
    s.client = OpenJackClient(kClientName, open);
    if (!s.client)
        return false;
    s.ownPrefix = std::string(Jack().jack_get_client_name(s.client)) + ":";
    Jack().jack_set_process_callback(s.client, &Process, &s);
    Jack().jack_set_port_registration_callback(s.client, &PortMoved, &s);
    Jack().jack_on_info_shutdown(s.client, &ShutdownWithReason, &s);
    Jack().jack_on_shutdown(s.client, &Shutdown, &s);
    if (Jack().jack_activate(s.client) != 0) {
        *reason = "JACK refused to activate the client";
        Jack().jack_client_close(s.client);
        s.client = nullptr;
        return false;
    }
    return true;
}

// The process thread is stopped (by the deactivation, or by the server having gone) before the
// port it writes to goes with the client. A client whose server died is let go of unclosed:
// jackd2's library can block for good closing it, or crash when the close meets its own thread
// still ending the client, and PipeWire's frees its memory twice; what it keeps is some
// kilobytes for each time the server went away.
void CloseClient(State& s, bool serverGone)
{
    if (!s.client)
        return;
    jack_client_t* client = std::exchange(s.client, nullptr);
    s.port.store(nullptr, std::memory_order_release);
    if (!serverGone) {
        Jack().jack_deactivate(client);
        Jack().jack_client_close(client);
    }
}

std::vector<std::string> ListInputs(State& s)
{
    std::vector<std::string> inputs;
    if (const char** ports = Jack().jack_get_ports(s.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** p = ports; *p; ++p)
            if (std::string_view(*p).substr(0, s.ownPrefix.size()) != s.ownPrefix)
                inputs.emplace_back(*p);
        Jack().jack_free(ports);
    }
    return inputs;
}

// Our port, connected to the target where it is there; the reason where not.
std::string Connect(State& s, const std::string& target)
{
    jack_port_t* port = s.port.load(std::memory_order_relaxed);
    if (!port) {
        port = Jack().jack_port_register(s.client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port)
            return "JACK refused velmiro a MIDI port";
        s.port.store(port, std::memory_order_release);
    }
    if (!Jack().jack_port_by_name(s.client, target.c_str()))
        return "the JACK MIDI input '" + target + "' is gone";
    if (Jack().jack_port_connected_to(port, target.c_str()))
        return {};
    const int result = Jack().jack_connect(s.client, Jack().jack_port_name(port), target.c_str());
    if (result != 0 && result != EEXIST)
        return "JACK refused the connection to '" + target + "'";
    return {};
}

void Watch(const std::shared_ptr<State>& s)
{
    pthread_setname_np(pthread_self(), "velmiro-jackmidi");
    std::unique_lock lock(s->mutex);
    Clock::time_point nextTry{};
    for (;;) {
        const auto asked = [&] {
            return s->stop || s->lost || s->moved || s->looksAsked != s->looksDone || s->opensAsked != s->opensDone ||
                   s->closesAsked != s->closesDone;
        };
        if (s->target.empty())
            s->changed.wait(lock, asked);
        else
            s->changed.wait_for(lock, s->client ? kLookAgain : kServerRetry, asked);
        if (s->stop)
            break;
        const bool lost = std::exchange(s->lost, false);
        s->moved = false;
        const unsigned looks = s->looksAsked, opens = s->opensAsked, closes = s->closesAsked;
        const bool opening = opens != s->opensDone;
        const std::string target = s->target;
        lock.unlock();

        if (lost && s->client)
            KeepForLateCalls(s); // the state the dead client's callbacks are given
        if (lost || closes != s->closesDone)
            CloseClient(*s, lost);
        std::string error;
        const bool wanted = looks != s->looksDone || opening || (!target.empty() && Clock::now() >= nextTry);
        // Asked for by the program (a look, an open), the first connection is asked again; the
        // watcher's own tries while the server is away are asked once.
        const JackOpen open = looks != s->looksDone || opening ? JackOpen::AskAgain : JackOpen::Once;
        if (!s->client && wanted && !OpenClient(*s, open, &error))
            nextTry = Clock::now() + kServerRetry;
        std::vector<std::string> inputs;
        if (s->client) {
            if (looks != s->looksDone)
                inputs = ListInputs(*s);
            if (!target.empty())
                error = Connect(*s, target);
        }

        lock.lock();
        if (looks != s->looksDone) {
            s->inputs = std::move(inputs);
            s->looksDone = looks;
        }
        if (opening) {
            s->openError = error;
            if (!error.empty() && s->target == target)
                s->target.clear();
            s->opensDone = opens;
        }
        s->closesDone = closes;
        s->answered.notify_all();
    }
    lock.unlock();
    CloseClient(*s, false);
    s->ended.set_value();
}

} // namespace

JackMidiPorts::JackMidiPorts() : m_state(std::make_shared<State>()) {}

JackMidiPorts::~JackMidiPorts()
{
    std::unique_lock lock(m_state->mutex);
    if (!m_state->started)
        return;
    m_state->stop = true;
    lock.unlock();
    m_state->changed.notify_one();
    // libjack can block for good closing a client whose server hangs: the watcher is then left
    // to finish with the process, and the state with it.
    (void)m_state->ended.get_future().wait_for(kCloseWait);
}

namespace {

// Starts the watcher on first use; the lock is held.
void StartWatching(const std::shared_ptr<State>& s)
{
    if (std::exchange(s->started, true))
        return;
    std::thread([s] { Watch(s); }).detach();
}

// Asks the watcher by raising `asked`, and waits at most `wait` for it to answer.
bool Ask(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock, unsigned State::*asked,
         unsigned State::*done, std::chrono::milliseconds wait = JackMidiPorts::kAnswerWait)
{
    StartWatching(s);
    const unsigned ask = ++((*s).*asked);
    s->changed.notify_one();
    return s->answered.wait_for(lock, wait, [&] { return (*s).*done - ask < (1u << 31); });
}

} // namespace

std::vector<std::string> JackMidiPorts::Inputs()
{
    std::unique_lock lock(m_state->mutex);
    // A look asked earlier and still unanswered: the server hangs, and the names stand as they were.
    if (m_state->looksAsked == m_state->looksDone)
        Ask(m_state, lock, &State::looksAsked, &State::looksDone);
    return m_state->inputs;
}

bool JackMidiPorts::Open(const std::string& input, std::string* reason)
{
    std::unique_lock lock(m_state->mutex);
    if (!m_state->target.empty()) {
        *reason = "velmiro already plays to the JACK MIDI input '" + m_state->target + "'";
        return false;
    }
    m_state->target = input;
    if (!Ask(m_state, lock, &State::opensAsked, &State::opensDone)) {
        m_state->target.clear();
        *reason = "the JACK server does not answer";
        return false;
    }
    if (!m_state->openError.empty()) {
        *reason = m_state->openError;
        return false;
    }
    m_state->open.fetch_add(1, std::memory_order_release);
    return true;
}

void JackMidiPorts::Send(const unsigned char* bytes, unsigned length)
{
    Message m;
    m.sent = Clock::now().time_since_epoch().count();
    m.open = m_state->open.load(std::memory_order_relaxed);
    m.length = static_cast<unsigned char>(length < 3 ? length : 3);
    for (unsigned i = 0; i < m.length; ++i)
        m.bytes[i] = bytes[i];
    (void)m_state->ring.Push(m); // a full queue: the server has stopped calling, and it would be dropped
}

void JackMidiPorts::Close()
{
    // What was sent goes out first: the queue taken by the process thread, then two periods more
    // for the period it was written in to reach the receiver.
    const auto end = Clock::now() + kAnswerWait;
    const auto cycles = [&] { return m_state->cycles.load(std::memory_order_acquire); };
    if (m_state->port.load(std::memory_order_acquire)) {
        while (!m_state->ring.Empty() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const std::uint64_t from = cycles(); cycles() < from + 2 && Clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The client goes on the watcher's thread, unwaited for: a server that went away can hold
    // libjack's close up, and the window's close must not wait on it.
    std::unique_lock lock(m_state->mutex);
    m_state->target.clear();
    m_state->open.fetch_add(1, std::memory_order_release); // anything left behind is not played
    Ask(m_state, lock, &State::closesAsked, &State::closesDone, std::chrono::milliseconds(0));
}
