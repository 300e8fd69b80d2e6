// JACK: a client of a server that is already running (one is never started: that stalls for
// seconds where none runs). The server's process callback pulls the samples; its period and
// the playback ports' latency are the server's to choose.
//
// Implemented features:
//  [ ] Rests: no; the server calls every period, and with nothing sounding the callback hands
//      it silence without running the synthesizer.
//  [x] Reconnects: a server that quits is noticed at once and connected to again when it is back.
//      Where jackd2's library never says so (a client whose notifications from the server broke,
//      as a machine busy starting many clients at once can leave one), the watcher sees the
//      server's calls stop and its socket gone or refused, within kSilentServer and a look.
//  [x] Counts underruns: the server's xruns, its other clients' included.
//  [ ] Grows its buffer: no; the period is the server's.
//  [x] Stops in bounded time: libjack can block for good closing a client whose server died;
//      Stop waits for it at most kCloseWait, then leaves it to a thread of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "audio/audio_output.h"
#include "audio/reconnector.h"
#include "libs/jack_library.h"

namespace {

class JackOutput;

// The client and everything the server's threads and the watcher use. Shared with the thread
// that closes it, so that when libjack never returns from the close, that thread may keep it
// while the output is long gone: from the moment a Stop gives up waiting, nothing here reaches
// the output or the source any more.
class JackClient : public std::enable_shared_from_this<JackClient> {
public:
    // How long Stop waits for libjack: a close that returns at all takes some milliseconds, and
    // the window's close, which waits on it, must end the process well within a second.
    static constexpr std::chrono::milliseconds kCloseWait{250};
    // How long the server may leave an active client uncalled before the watcher looks whether
    // it is still there: it calls every period, some milliseconds.
    static constexpr std::chrono::milliseconds kSilentServer{1000};
    static constexpr std::chrono::milliseconds kWatchEvery{500};

    explicit JackClient(JackOutput* owner) : m_owner(owner) {}

    bool Open(const AudioRequest& request, std::string* reason)
    {
        std::string why;
        if (!LoadJack(&why)) {
            *reason = "cannot load JACK's library: " + why;
            return false;
        }
        QuietJack();
        m_request = request;
        m_reconnector = Reconnector(request.log);
        return OpenClient(reason);
    }

    bool Start(AudioSource& source, std::string* reason)
    {
        m_source.store(&source);
        if (!Activate(reason))
            return false;
        m_watch = std::thread([this] { Watch(); });
        return true;
    }

    // Ends the watcher and closes the client on a thread of its own, and waits for it at most
    // kCloseWait. Past that the thread is left to finish when libjack lets it (or with the
    // process), and this object with it.
    void Stop()
    {
        if (!m_client && !m_watch.joinable())
            return; // never opened, or already closed
        auto closed = std::make_shared<std::promise<void>>();
        std::future<void> done = closed->get_future();
        std::thread closer([self = shared_from_this(), closed] {
            self->Close();
            closed->set_value();
        });
        if (done.wait_for(kCloseWait) == std::future_status::ready) {
            closer.join();
            return;
        }
        closer.detach();
        LetGo();
    }

    unsigned Underruns() const { return m_xruns.load(); }

private:
    void Close()
    {
        StopWatcher(m_mutex, m_stop, m_changed, m_watch);
        CloseClient();
    }

    // Stop gave up on libjack: the output and the source go away now. A process call that
    // began with the source finishes first (it never blocks).
    void LetGo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_owner = nullptr;
            m_source.store(nullptr);
        }
        while (m_inProcess.load() != 0)
            std::this_thread::yield();
    }

    bool OpenClient(std::string* reason, JackOpen open = JackOpen::AskAgain)
    {
        m_client = OpenJackClient("Velmiro", open);
        if (!m_client) {
            *reason = "no JACK server running";
            return false;
        }
        m_left = Jack().jack_port_register(m_client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        m_right = Jack().jack_port_register(m_client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!m_left || !m_right) {
            *reason = "cannot register JACK output ports";
            return false;
        }
        Jack().jack_set_process_callback(m_client, &JackClient::Process, this);
        Jack().jack_set_xrun_callback(m_client, &JackClient::Xrun, this);
        Jack().jack_set_port_registration_callback(m_client, &JackClient::PortRegistered, this);
        // JACK's own library calls the one with the reason; PipeWire's calls only the plain one.
        Jack().jack_on_info_shutdown(m_client, &JackClient::ShutdownWithReason, this);
        Jack().jack_on_shutdown(m_client, &JackClient::Shutdown, this);
        m_info = {};
        m_info.device = Jack().jack_get_client_name(m_client);
        m_info.rate = Jack().jack_get_sample_rate(m_client);
        m_info.periodFrames = Jack().jack_get_buffer_size(m_client);
        m_info.periods = 2;
        m_info.latencyMs = 1000.0 * m_info.periodFrames * m_info.periods / m_info.rate;
        Publish();
        return true;
    }

    bool Activate(std::string* reason)
    {
        if (Jack().jack_activate(m_client) != 0) {
            *reason = "JACK refused to activate the client";
            return false;
        }
        m_active = true;
        m_calledAt = Now();
        ConnectToPlayback();
        jack_latency_range_t range{};
        Jack().jack_port_get_latency_range(m_left, JackPlaybackLatency, &range);
        if (range.max > 0) {
            m_info.latencyMs = 1000.0 * range.max / m_info.rate;
            m_info.periods = (range.max + m_info.periodFrames - 1) / m_info.periodFrames;
            Publish();
        }
        return true;
    }

    void Publish();

    void CloseClient()
    {
        if (!m_client)
            return;
        if (m_active && !m_serverGone)
            Jack().jack_deactivate(m_client);
        m_active = false;
        if (!m_serverGone || JackMayCloseDeadClients())
            Jack().jack_client_close(m_client);
        else
            KeepForLateCalls(shared_from_this()); // the object the client's callbacks are given
        m_client = nullptr;
        m_calledAt = 0;
    }

    // Plays into the first two physical outputs, as a desktop user expects, unless it already
    // plays somewhere. Where none is physical (PipeWire 1.x marks a virtual sink's ports so, a
    // null or network sink), into the first sink's playback ports, as PipeWire names them.
    void ConnectToPlayback()
    {
        if (Jack().jack_port_connected(m_left) > 0)
            return;
        for (const auto& [pattern, flags] : {std::pair<const char*, unsigned long>{nullptr, JackPortIsPhysical},
                                             std::pair<const char*, unsigned long>{":playback_", 0}}) {
            const char** ports =
                Jack().jack_get_ports(m_client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags | JackPortIsInput);
            if (!ports)
                continue;
            const bool found = ports[0] != nullptr;
            if (found) {
                Jack().jack_connect(m_client, Jack().jack_port_name(m_left), ports[0]);
                Jack().jack_connect(m_client, Jack().jack_port_name(m_right), ports[1] ? ports[1] : ports[0]);
            }
            Jack().jack_free(ports);
            if (found)
                return;
        }
    }

    // The server quit (or threw us out): from here on the client is dead. The Reconnector
    // connects again until a server is back; strikes meanwhile are dropped, never played late.
    // The source is told under m_mutex, where a Stop that gives up takes it away.
    void Watch()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_changed.wait_for(lock, kWatchEvery, [this] { return m_stop || m_lost || m_portsAppeared; })) {
                if (!ServerStoppedCalling())
                    continue;
                m_lost = true; // though libjack never said so
            }
            if (m_stop)
                return;
            if (m_portsAppeared && !m_lost) {
                // A server that has just started (PipeWire's, after a restart) may set up its
                // outputs only after we joined it.
                m_portsAppeared = false;
                lock.unlock();
                ConnectToPlayback();
                lock.lock();
                continue;
            }
            m_portsAppeared = false;
            m_lost = false;
            m_reconnector.WentAway();
            // The server calls no more: from here on strikes are dropped, even while libjack
            // takes its time closing the dead client.
            if (AudioSource* source = m_source.load())
                source->DeviceAway();
            lock.unlock();
            m_serverGone = true;
            CloseClient();
            m_serverGone = false;
            lock.lock();
            m_reconnector.TryUntilBack(
                lock, m_changed, [this] { return m_stop; },
                [this] {
                    std::string reason;
                    const bool back = OpenClient(&reason, JackOpen::Once) && Activate(&reason);
                    if (!back)
                        CloseClient();
                    return back;
                });
            if (m_stop)
                return;
            if (AudioSource* source = m_source.load())
                source->DeviceBack();
            m_reconnector.Back();
        }
    }

    static std::int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The watcher, between its looks: the server has called no process callback for a while and
    // is not there any more. jackd2's only: PipeWire's library always says when its server goes.
    bool ServerStoppedCalling() const
    {
        const std::int64_t called = m_calledAt.load();
        return called && Now() - called > kSilentServer.count() && JackLibraryIsJackd2s() && !Jackd2ServerAnswers();
    }

    static int Process(jack_nframes_t frames, void* self)
    {
        auto* client = static_cast<JackClient*>(self);
        client->m_calledAt = Now();
        auto* left = static_cast<float*>(Jack().jack_port_get_buffer(client->m_left, frames));
        auto* right = static_cast<float*>(Jack().jack_port_get_buffer(client->m_right, frames));
        ++client->m_inProcess;
        AudioSource* source = client->m_source.load();
        // The server calls every period whether anything sounds or not: with no voice there
        // is nothing to render, and skipping the synthesizer keeps an idle pad cheap.
        if (!source || source->Silent()) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        } else {
            source->Render(left, right, frames, 1);
        }
        --client->m_inProcess;
        return 0;
    }
    static int Xrun(void* self)
    {
        ++static_cast<JackClient*>(self)->m_xruns;
        return 0;
    }
    // On one of libjack's threads, where connecting is not allowed: the watcher does it.
    static void PortRegistered(jack_port_id_t, int registered, void* self)
    {
        auto* client = static_cast<JackClient*>(self);
        if (!registered)
            return;
        {
            std::lock_guard lock(client->m_mutex);
            client->m_portsAppeared = true;
        }
        client->m_changed.notify_one();
    }
    static void ShutdownWithReason(jack_status_t, const char*, void* self) { Shutdown(self); }
    static void Shutdown(void* self)
    {
        auto* client = static_cast<JackClient*>(self);
        {
            std::lock_guard lock(client->m_mutex);
            client->m_lost = true;
        }
        client->m_changed.notify_one();
    }

    AudioRequest m_request;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    std::atomic<AudioSource*> m_source{nullptr}; // set under m_mutex
    std::atomic<int> m_inProcess{0};             // process calls under way
    std::atomic<std::int64_t> m_calledAt{0};     // the last process call, ms; 0 while inactive
    bool m_active = false;
    bool m_serverGone = false;
    AudioOutputInfo m_info;             // what the client got; published
    Reconnector m_reconnector{nullptr}; // the watcher's
    std::atomic<unsigned> m_xruns{0};

    std::thread m_watch;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    JackOutput* m_owner; // null once a Stop gave up; under m_mutex
    bool m_stop = false;
    bool m_lost = false;
    bool m_portsAppeared = false; // a port was registered on the server, ours or another's
};

class JackOutput final : public AudioOutput {
public:
    ~JackOutput() override { Stop(); }

    bool Open(const AudioRequest& request, std::string* reason) override { return m_client->Open(request, reason); }
    bool Start(AudioSource& source, std::string* reason) override { return m_client->Start(source, reason); }
    void Stop() override
    {
        if (m_client)
            std::exchange(m_client, nullptr)->Stop();
    }
    unsigned Underruns() const override { return m_client ? m_client->Underruns() : 0; }

private:
    friend class JackClient;
    std::shared_ptr<JackClient> m_client = std::make_shared<JackClient>(this);
};

void JackClient::Publish()
{
    std::lock_guard lock(m_mutex);
    if (m_owner)
        m_owner->Publish(m_info);
}

} // namespace

std::unique_ptr<AudioOutput> CreateJackOutput()
{
    return std::make_unique<JackOutput>();
}

const char* JackServerAbsent()
{
    return JackServerMayRun() ? nullptr : "no JACK server running";
}
