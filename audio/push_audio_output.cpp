#include "push_audio_output.h"

#include <pthread.h>

#include <algorithm>

#include "audio/audio_priority.h"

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
    const bool inGraph = m_restLeavesGraph.load();
    const double hold = inGraph ? kPipeWireHoldSeconds : kHoldSeconds;
    if (!strike && m_silentFrames >= static_cast<unsigned>(hold * Info().rate))
        return StartResting();
    const bool over = CanWriteOver();
    if (strike && !over && m_silentFrames >= m_bufferFrames.load()) {
        // A strike after quiet while the device still plays: all it holds is silence, which
        // the strike would have to wait out. Dropped, the strike starts as from rest. On
        // PipeWire a stopped stream leaves the graph, and its return can wait a whole cycle of
        // the quantum the graph falls back to (21 ms at 1024 frames): there the silence is
        // taken back with the stream playing on, or, where the device cannot, waited out (one
        // buffer, some milliseconds).
        if (inGraph) {
            (void)TakeBackQueued();
        } else {
            Rest();
            Resume();
        }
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
    if (!struck || !CanWriteOver()) {
        if (!Write(m_block.data(), m_periodFrames))
            return false;
        CountSilence();
        return true;
    }
    for (;;) {
        // Strikes in quick succession (both players at once) keep the block of the one before,
        // which the device may not have begun to play: its attack is not to be cut.
        const auto now = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(static_cast<double>(m_periodFrames) / Info().rate);
        const unsigned keep = now - m_lastStrike < period ? m_periodFrames : 0;
        m_lastStrike = now;
        // The strike replaces what the device holds from its read position on, and the whole
        // buffer behind it goes with it in the same write: a server that then stalls has as much
        // of ours to play as before the strike. Written apart, the strike could reach it alone,
        // and a stall of the server before the rest came (a busy desktop holds a server's
        // threads for longer than a period) would play it dry. Each period takes the
        // synthesizer some 15 microseconds here, so the strike waits a fraction of a millisecond
        // for the buffer behind it, however large.
        m_over.assign(m_block.begin(), m_block.end());
        CountSilence();
        const unsigned buffer = m_bufferFrames.load();
        unsigned behind = buffer > keep + m_periodFrames ? (buffer - keep) / m_periodFrames - 1 : 0;
        behind = std::min(behind, static_cast<unsigned>(kMostBehindStrikeSeconds * Info().rate / m_periodFrames));
        struck = false;
        while (behind > 0 && !m_source->StrikePending()) {
            struck = RenderPeriod();
            if (struck)
                break; // a note-on sent meanwhile: its period goes over the buffer in turn
            m_over.insert(m_over.end(), m_block.begin(), m_block.end());
            CountSilence();
            --behind;
        }
        if (!WriteOver(m_over.data(), static_cast<unsigned>(m_over.size() / 2), keep))
            return false;
        if (!struck)
            return true;
    }
}

void PushAudioOutput::CountSilence()
{
    if (m_source->Silent())
        m_silentFrames += m_periodFrames;
    else
        m_silentFrames = 0;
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
