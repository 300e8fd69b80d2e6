#include "audio_output.h"

#include <chrono>

#include <pthread.h>
#include <sched.h>

PushAudioOutput::~PushAudioOutput()
{
    // Derived classes stop in their own destructors, while their device still exists.
}

bool PushAudioOutput::Open(const AudioRequest& request, std::string* reason)
{
    m_request = request;
    return OpenForRequest(reason);
}

bool PushAudioOutput::OpenForRequest(std::string* reason)
{
    if (!OpenDevice(m_request, reason))
        return false;
    const AudioOutputInfo info = Info();
    SetBufferFrames(info.periodFrames * info.periods);
    return true;
}

void PushAudioOutput::Log(const std::string& line) const
{
    if (m_request.log)
        m_request.log(line);
}

bool PushAudioOutput::Start(AudioSource& source, std::string* reason)
{
    if (m_started) {
        *reason = "already started";
        return false;
    }
    m_source = &source;
    m_stop = false;
    m_started = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void PushAudioOutput::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_wake = true;
    }
    m_wakeUp.notify_one();
}

void PushAudioOutput::DeviceLost()
{
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
    }
    m_wakeUp.notify_one();
}

void PushAudioOutput::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wakeUp.notify_one();
}

void PushAudioOutput::Stop()
{
    if (m_started) {
        RequestStop();
        m_thread.join();
        m_started = false;
    }
    CloseDevice();
}

bool PushAudioOutput::Reconnect()
{
    CloseDevice();
    std::string reason;
    if (!OpenForRequest(&reason))
        return false;
    Log("is back: playing again");
    return true;
}

void PushAudioOutput::Run()
{
    // A drum pad's audio must not wait behind the desktop: ask for real-time scheduling where
    // the system grants it (root, rtprio limit), else run at normal priority.
    sched_param param{};
    param.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    pthread_setname_np(pthread_self(), "velmiro-audio");

    unsigned period = PeriodFrames();
    const unsigned holdFrames = static_cast<unsigned>(kHoldSeconds * Rate());
    const auto retry = std::chrono::duration<double>(kRetrySeconds);
    std::vector<float> buffer;
    unsigned silentFrames = 0;
    bool resting = false;
    bool lost = false;
    unsigned failedAttempts = 0; // to open the device again since it went away

    // Called with m_mutex held. A write cut short by Stop is no outage.
    auto wentAway = [&] {
        lost = true;
        if (!m_stop)
            Log("went away: trying again every 0.5 s");
    };

    for (;;) {
        bool dropSilence = false;
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                break;
            // A strike after quiet while the device still plays: all it holds is silence, which
            // the strike would have to wait out. Dropped, the strike starts as from rest.
            dropSilence = m_wake && !lost && !resting && silentFrames >= m_bufferFrames.load();
            if (failedAttempts > 0) {
                // Wait out the outage, still answering Stop at once.
                m_wakeUp.wait_for(lock, retry, [this] { return m_stop; });
                if (m_stop)
                    break;
            } else if (!lost && silentFrames >= holdFrames && !m_wake && !m_lost) {
                lock.unlock();
                Rest();
                resting = true;
                m_resting = true;
                lock.lock();
                m_wakeUp.wait(lock, [this] { return m_wake || m_stop || m_lost; });
                if (m_stop)
                    break;
            }
            if (m_lost && !lost)
                wentAway();
            m_lost = false;
            m_wake = false;
        }

        bool replay = false;
        if (lost) {
            if (!CanReconnect() || !Reconnect()) {
                ++failedAttempts;
                continue;
            }
            lost = false;
            resting = false;
            m_resting = false;
            period = PeriodFrames();
            if (failedAttempts > 0) {
                // What was struck meanwhile is stale; the fresh device rests until the next strike.
                failedAttempts = 0;
                m_source->Discard();
                silentFrames = holdFrames;
                continue;
            }
            // Back at the first try (opening it again was all it took): the period that did not
            // get through is played now, a few milliseconds late rather than lost.
            replay = !buffer.empty();
        }
        if (dropSilence) {
            Rest();
            resting = true;
        }
        if (resting) {
            Resume();
            resting = false;
            m_resting = false;
            silentFrames = 0;
        }
        if (!replay) {
            buffer.resize(2 * period);
            m_source->Render(buffer.data(), buffer.data() + 1, period, 2);
        }
        const unsigned frames = static_cast<unsigned>(buffer.size() / 2);
        if (!Write(buffer.data(), frames)) {
            // The device is gone (server quit, card unplugged): sends go on being accepted,
            // silently, until it is back.
            if (replay)
                ++failedAttempts; // opens but does not play: wait before the next try
            std::lock_guard lock(m_mutex);
            wentAway();
            continue;
        }
        if (m_source->Silent())
            silentFrames += frames;
        else
            silentFrames = 0;
    }
}
