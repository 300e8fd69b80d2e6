/*
 * Info copies and Publish replaces the description under one shared mutex.
 */
#include "audio_output.h"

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
