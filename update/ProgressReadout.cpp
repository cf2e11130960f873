#include "update/ProgressReadout.h"

#include "update/StatusTexts.h"

void CProgressReadout::Begin(const std::string& name, long long total)
{
    m_active = true;
    m_name = name;
    m_total = total;
    m_done = 0;
    m_estimator.Begin(total);
}

void CProgressReadout::Update(long long done, Clock::time_point now)
{
    m_done = done;
    m_estimator.Update(done, now);
}

std::string CProgressReadout::AmountLine() const
{
    return AmountText(m_name, m_done, m_total);
}

std::string CProgressReadout::RateLine() const
{
    const auto rate = m_estimator.Rate();
    if (!rate)
        return {};
    // Once everything has moved no time is left to tell.
    if (m_total > 0 && m_done >= m_total)
        return RateText(*rate, -1);
    return RateText(*rate, m_estimator.SecondsLeft().value_or(-1));
}
