#include "reconnector.h"

#include <cstdio>

namespace {

// "0.5": the retry interval as the log line gives it.
std::string RetryText()
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", Reconnector::kRetrySeconds);
    return text;
}

} // namespace

void Reconnector::WentAway()
{
    if (m_away)
        return;
    m_away = true;
    m_failedTries = 0;
    if (m_log)
        m_log("went away: trying again every " + RetryText() + " s");
}

void Reconnector::Back()
{
    m_away = false;
    if (m_log)
        m_log("is back: playing again");
}
