/*
 * Measures each position against the last one let through, so small steps add up until one is due.
 */
#include "update/ProgressThrottle.h"

#include <algorithm>

bool CProgressThrottle::ShouldReport(long long position, Clock::time_point now)
{
    if (position == m_last)
        return false;
    // For totals under 100 the hundredth comes to 0, so the step is held at 1.
    const bool due = m_last < 0 || position >= m_total || position - m_last >= std::max(1LL, m_total / 100) ||
                     now - m_lastTime >= kInterval;
    if (due) {
        m_last = position;
        m_lastTime = now;
    }
    return due;
}
