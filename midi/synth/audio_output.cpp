#include "audio_output.h"

#include <algorithm>

#include <pthread.h>
#include <sched.h>

void Reconnector::WentAway()
{
    if (m_away)
        return;
    m_away = true;
    m_failedTries = 0;
    if (m_log)
        m_log("went away: trying again every 0.5 s");
}

void Reconnector::Back()
{
    m_away = false;
    if (m_log)
        m_log("is back: playing again");
}

unsigned GrowingBuffer::Dropout(Clock::time_point now)
{
    m_periods = std::min(4 * m_periods, m_most);
    m_since = now;
    return m_periods;
}

unsigned GrowingBuffer::At(Clock::time_point now)
{
    if (m_periods > m_least && now - m_since >= kCalm) {
        m_periods = std::max(m_periods / 2, m_least);
        m_since = now;
    }
    return m_periods;
}

void AskForAudioPriority()
{
    sched_param param{};
    param.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

AudioOutputInfo AudioOutput::Info() const
{
    std::lock_guard lock(m_infoMutex);
    return m_info;
}

void AudioOutput::Publish(const AudioOutputInfo& info)
{
    std::lock_guard lock(m_infoMutex);
    m_info = info;
}

PushAudioOutput::~PushAudioOutput()
{
    // Derived classes stop in their own destructors, while their device still exists.
}

bool PushAudioOutput::Open(const AudioRequest& request, std::string* reason)
{
    m_request = request;
    m_reconnector = Reconnector(request.log);
    return OpenForRequest(reason);
}

bool PushAudioOutput::OpenForRequest(std::string* reason)
{
    if (!OpenDevice(m_request, reason))
        return false;
    const AudioOutputInfo info = Info();
    m_periodFrames = info.periodFrames;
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
    m_stopping = false;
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
    // A playing output waits on its device, not on m_wakeUp.
    if (!m_resting.load())
        Interrupt();
}

void PushAudioOutput::DeviceLost()
{
    {
        std::lock_guard lock(m_mutex);
        m_lost = true;
    }
    m_wakeUp.notify_one();
}

void PushAudioOutput::Stop()
{
    m_stopping = true;
    if (m_started) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wakeUp.notify_one();
        // The thread may be waiting on the device, which may not answer for a good while (a
        // server that hangs, a suspended card): closing never waits on it.
        Interrupt();
        m_thread.join();
        m_started = false;
    }
    CloseDevice();
}

void PushAudioOutput::Run()
{
    AskForAudioPriority();
    pthread_setname_np(pthread_self(), "velmiro-audio");

    m_silentFrames = 0;
    m_blockPending = false;
    Mode mode = Mode::Playing;
    for (;;) {
        const Events events = TakeEvents(mode == Mode::Resting);
        if (events.stop)
            return;
        if (events.lost && mode != Mode::Away)
            mode = GoAway();
        switch (mode) {
        case Mode::Playing:
            mode = Play();
            break;
        case Mode::Resting:
            if (events.wake)
                mode = WakeUp();
            break;
        case Mode::Away:
            mode = TryToReconnect();
            break;
        }
    }
}

PushAudioOutput::Events PushAudioOutput::TakeEvents(bool waitForOne)
{
    std::unique_lock lock(m_mutex);
    if (waitForOne)
        m_wakeUp.wait(lock, [this] { return m_wake || m_stop || m_lost; });
    Events events{m_stop, m_wake, m_lost};
    m_wake = false;
    m_lost = false;
    return events;
}

bool PushAudioOutput::RenderPeriod()
{
    m_block.resize(2 * m_periodFrames);
    return m_source->Render(m_block.data(), m_block.data() + 1, m_periodFrames, 2);
}

PushAudioOutput::Mode PushAudioOutput::Play()
{
    const bool strike = m_source->StrikePending();
    if (!strike && m_silentFrames >= static_cast<unsigned>(kHoldSeconds * Info().rate))
        return StartResting();
    const bool over = CanWriteOver();
    if (strike && !over && m_silentFrames >= m_bufferFrames.load()) {
        // A strike after quiet while the device still plays: all it holds is silence, which
        // the strike would have to wait out. Dropped, the strike starts as from rest.
        Rest();
        Resume();
        m_silentFrames = 0;
    }
    // A strike that can go over what the device holds needs no room.
    if (!strike || !over) {
        switch (WaitForRoom(m_periodFrames)) {
        case Room::Interrupted:
            return Mode::Playing;
        case Room::Gone:
            return GoAway();
        case Room::Ready:
            break;
        }
    }
    // The block decides, not the look before: a note-on sent meanwhile may sound in it.
    if (!Deliver(RenderPeriod())) {
        m_blockPending = true;
        return GoAway();
    }
    return Mode::Playing;
}

bool PushAudioOutput::Deliver(bool struck)
{
    unsigned refill = 0;
    unsigned behind = 0; // periods written behind the last strike over the buffer
    for (;;) {
        bool written = false;
        if (struck && CanWriteOver()) {
            behind = 0;
            // Strikes in quick succession (both players at once) keep the block of the one
            // before, which the device may not have begun to play: its attack is not to be cut.
            const auto now = std::chrono::steady_clock::now();
            const auto period = std::chrono::duration<double>(static_cast<double>(m_periodFrames) / Info().rate);
            const unsigned keep = now - m_lastStrike < period ? m_periodFrames : 0;
            m_lastStrike = now;
            written = WriteOver(m_block.data(), m_periodFrames, keep);
            // The device now holds little more than the strike: filled up again at once, not as
            // it asks, it rides out a stall as before.
            const unsigned buffer = m_bufferFrames.load();
            refill = buffer > keep + m_periodFrames ? (buffer - keep) / m_periodFrames - 1 : 0;
        } else {
            written = Write(m_block.data(), m_periodFrames);
            ++behind;
        }
        if (!written)
            return false;
        if (m_source->Silent())
            m_silentFrames += m_periodFrames;
        else
            m_silentFrames = 0;
        if (refill == 0 || m_source->StrikePending())
            return true;
        // The strike and a period behind it reach the device before the rest is rendered.
        if (behind == 1)
            AwaitTaken();
        --refill;
        struck = RenderPeriod();
    }
}

PushAudioOutput::Mode PushAudioOutput::StartResting()
{
    Rest();
    m_resting = true;
    return Mode::Resting;
}

PushAudioOutput::Mode PushAudioOutput::WakeUp()
{
    Resume();
    m_resting = false;
    m_silentFrames = 0;
    return Play();
}

PushAudioOutput::Mode PushAudioOutput::GoAway()
{
    // A write cut short by Stop is no outage.
    if (!Stopping())
        m_reconnector.WentAway();
    return Mode::Away;
}

PushAudioOutput::Mode PushAudioOutput::TryToReconnect()
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_reconnector.WaitForNextTry(lock, m_wakeUp, [this] { return m_stop; }))
            return Mode::Away;
        m_wake = false; // what was struck meanwhile is not to wake the device on its return
    }
    CloseDevice();
    std::string reason;
    if (!CanReconnect() || !OpenForRequest(&reason)) {
        Failed();
        return Mode::Away;
    }
    m_resting = false;
    if (m_reconnector.FailedTries() == 0) {
        // Back at the first try (opening it again was all it took): the period that did not
        // get through is played now, a few milliseconds late rather than lost, and what sounds
        // plays on.
        if (m_blockPending && !Write(m_block.data(), m_periodFrames)) {
            Failed(); // opens but does not play: wait before the next try
            return Mode::Away;
        }
        m_blockPending = false;
        m_reconnector.Back();
        return Mode::Playing;
    }
    // Out for longer: what sounded was cut and what was struck meanwhile dropped; the fresh
    // device rests until the next strike.
    m_blockPending = false;
    m_source->DeviceBack();
    m_reconnector.Back();
    return StartResting();
}

void PushAudioOutput::Failed()
{
    // Not back at once: the device is gone for a while, and the source stops keeping strikes.
    if (m_reconnector.FailedTries() == 0)
        m_source->DeviceAway();
    m_reconnector.TryFailed();
}
