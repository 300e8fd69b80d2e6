#include "audio_output.h"

#include <pthread.h>
#include <sched.h>

std::vector<std::string> AudioBackEndNames() { return {"jack", "pulseaudio", "alsa", "file"}; }

bool IsAutomaticBackEnd(const std::string& name) { return name != "file"; }

std::unique_ptr<AudioOutput> CreateAudioOutput(const std::string& name)
{
    if (name == "jack")
        return CreateJackOutput();
    if (name == "pulseaudio")
        return CreatePulseOutput();
    if (name == "alsa")
        return CreateAlsaOutput();
    if (name == "file")
        return CreateFileOutput();
    return nullptr;
}

PushAudioOutput::~PushAudioOutput()
{
    // Derived classes stop in their own destructors, while their device still exists.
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

void PushAudioOutput::Stop()
{
    if (m_started) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wakeUp.notify_one();
        m_thread.join();
        m_started = false;
    }
    CloseDevice();
}

void PushAudioOutput::Run()
{
    // A drum pad's audio must not wait behind the desktop: ask for real-time scheduling where
    // the system grants it (root, rtprio limit), else run at normal priority.
    sched_param param{};
    param.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    pthread_setname_np(pthread_self(), "velmiro-audio");

    const unsigned period = PeriodFrames();
    const unsigned holdFrames = static_cast<unsigned>(kHoldSeconds * Rate());
    std::vector<float> buffer(2 * period);
    unsigned silentFrames = 0;
    bool resting = false;

    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                break;
            if (silentFrames >= holdFrames && !m_wake) {
                lock.unlock();
                Rest();
                resting = true;
                m_resting = true;
                lock.lock();
                m_wakeUp.wait(lock, [this] { return m_wake || m_stop; });
                if (m_stop)
                    break;
            }
            m_wake = false;
        }
        if (resting) {
            Resume();
            resting = false;
            m_resting = false;
            silentFrames = 0;
        }
        m_source->Render(buffer.data(), buffer.data() + 1, period, 2);
        if (!Write(buffer.data(), period)) {
            // The device is gone (server quit, card unplugged): nothing more can play. Sleep
            // until stopped rather than spin; sends go on being accepted and lost.
            std::unique_lock lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return m_stop; });
            break;
        }
        if (m_source->Silent())
            silentFrames += period;
        else
            silentFrames = 0;
    }
}
