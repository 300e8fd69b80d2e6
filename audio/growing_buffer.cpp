#include "growing_buffer.h"

#include <algorithm>

unsigned GrowingBuffer::Dropout()
{
    if (m_onTrial)
        m_calmNeeded = std::min(2 * m_calmNeeded, Clock::duration(kMostCalm));
    m_onTrial = false;
    m_periods = std::min(4 * m_periods, m_most);
    m_calm = {};
    return m_periods;
}

unsigned GrowingBuffer::Waited(Clock::duration wait, Clock::duration period, Clock::duration room)
{
    m_calm += wait;
    if (m_onTrial && (m_trial += wait) >= kTrial) {
        m_onTrial = false;
        m_calmNeeded = std::max(m_calmNeeded / 2, Clock::duration(kCalm));
    }
    const unsigned smaller = std::max(m_periods / 2, m_least);
    if (smaller == m_periods)
        return m_periods;
    // The device plays one period while it asks for the next, so a smaller buffer holds
    // smaller - 1 periods in hand for what holds the next one up: a period asked for late, or
    // more than a period played out before the output came to write.
    const Clock::duration behind = std::max(wait, room) - period;
    if (2 * behind >= static_cast<int>(smaller - 1) * period) {
        m_calm = {};
    } else if (m_calm >= m_calmNeeded) {
        m_periods = smaller;
        m_calm = {};
        m_onTrial = true;
        m_trial = {};
    }
    return m_periods;
}
