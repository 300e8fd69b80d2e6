// A strike's MIDI messages at another program's JACK MIDI input, from the event that strikes: a
// client of ours on the desktop's JACK server takes them, and each note-on is timed at its frame
// (the frame's time on JACK's clock, brought onto ours), from the click on the big right button
// let go (sent through XTest, timed as it goes to the X server). The program is started on that
// input, found by name in its --list-midi-outputs. Half the strikes come after 2 s of quiet, half
// 150-400 ms after the one before. Each latency goes to the CSV as midi_strike_ms, and the
// server's period as jack_period_ms.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_csv.h"
#include "bench/desktop_probe.h"
#include "tests/harness/statistics.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kClientName = "velmiro_bench_receiver";

// The receiving client: the frame time of every note-on, in microseconds of JACK's clock, in a
// ring its process callback fills and the probe reads.
class Receiver {
public:
    ~Receiver()
    {
        if (m_client)
            jack_client_close(m_client);
    }

    bool Open(std::string* why)
    {
        jack_status_t status{};
        m_client = jack_client_open(kClientName, JackNoStartServer, &status);
        if (!m_client) {
            *why = "no JACK server to receive on";
            return false;
        }
        m_port = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Receiver::Process, this);
        if (!m_port || jack_activate(m_client) != 0) {
            *why = "the receiving client does not start";
            return false;
        }
        // JACK's clock against ours: the offset of two readings taken together.
        const auto ours = Clock::now();
        m_offsetUs = std::chrono::duration_cast<std::chrono::microseconds>(ours.time_since_epoch()).count() -
                     static_cast<long long>(jack_get_time());
        return true;
    }

    double PeriodMs() const { return 1000.0 * jack_get_buffer_size(m_client) / jack_get_sample_rate(m_client); }

    // The first note-on taken at or after `from`, within `timeout`.
    bool NoteOnAfter(Clock::time_point from, Clock::duration timeout, Clock::time_point* at)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const unsigned written = m_written.load(std::memory_order_acquire);
            for (; m_read < written; ++m_read) {
                const Clock::time_point t{
                    std::chrono::microseconds(static_cast<long long>(m_ring[m_read % m_ring.size()]) + m_offsetUs)};
                if (t >= from - 1ms) {
                    *at = t;
                    ++m_read;
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    void Forget() { m_read = m_written.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Receiver*>(arg);
        void* buffer = jack_port_get_buffer(self->m_port, frames);
        const jack_nframes_t cycleStart = jack_last_frame_time(self->m_client);
        const std::uint32_t events = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < events; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 3)
                continue;
            if ((event.buffer[0] & 0xF0) != 0x90 || event.buffer[2] == 0)
                continue;
            const unsigned n = self->m_written.load(std::memory_order_relaxed);
            self->m_ring[n % self->m_ring.size()] = jack_frames_to_time(self->m_client, cycleStart + event.time);
            self->m_written.store(n + 1, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    long long m_offsetUs = 0;
    std::array<jack_time_t, 1024> m_ring{};
    std::atomic<unsigned> m_written{0};
    unsigned m_read = 0;
};

// The program's device number for our input, from its own list.
int DeviceOf(const std::vector<std::string>& command)
{
    std::string list;
    std::vector<std::string> ask = command;
    ask.push_back("--list-midi-outputs");
    if (RunToEnd(ask, Environment::System(), 10s, &list) != 0)
        return -1;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (line.find(std::string(kClientName) + ":in") != std::string::npos)
            return std::atoi(line.c_str());
    return -1;
}

} // namespace

int MidiStrikes(const Options& o)
{
    BenchCsv csv(o.csv);
    Receiver receiver;
    std::string why;
    if (!receiver.Open(&why)) {
        std::printf("  %s %s: %s\n", o.subject.c_str(), o.condition.c_str(), why.c_str());
        return 1;
    }
    const int device = DeviceOf(o.command);
    if (device < 1) {
        std::printf("  %s %s: the program does not list %s:in\n", o.subject.c_str(), o.condition.c_str(), kClientName);
        return 1;
    }
    Options started = o;
    started.command.push_back("--midi-output");
    started.command.push_back(std::to_string(device));
    Session s;
    const std::optional<Targets> targets = OpenOnTargets(started, s);
    if (!targets)
        return 1;
    csv.Add("jack_period_ms", o.subject, o.condition, 1, receiver.PeriodMs(), "ms");
    std::mt19937 random(29);
    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < o.strikes && s.program.Running(); ++i) {
        std::this_thread::sleep_for(
            i % 2 == 0 ? 2000ms : std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 400)(random)));
        receiver.Forget();
        Clock::time_point released{}, heard{};
        s.x.Click(targets->right.x(), targets->right.y(), &released);
        s.x.DropEvents();
        if (receiver.NoteOnAfter(released, 1s, &heard)) {
            ms.push_back(Ms(heard - released));
            csv.Add("midi_strike_ms", o.subject, o.condition, int(ms.size()), ms.back(), "ms");
        } else {
            ++lost;
        }
    }
    csv.Add("midi_strikes_lost", o.subject, o.condition, 1, lost, "strikes");
    const bool closed = s.End();
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        std::printf("  %-8s %s: no note-on reached the input (%d lost)\n", o.subject.c_str(), o.condition.c_str(),
                    lost);
    else
        std::printf("  %-8s %s: click -> note-on at the input: min %.2f  median %.2f  p95 %.2f  max %.2f ms "
                    "(period %.2f ms), n=%zu, lost %d%s\n",
                    o.subject.c_str(), o.condition.c_str(), ms.front(), *Median(ms), *Percentile(ms, 95), ms.back(),
                    receiver.PeriodMs(), ms.size(), lost, closed ? "" : " (did not close; killed)");
    return ms.empty() ? 1 : 0;
}
