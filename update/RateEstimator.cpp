/*
 * Turns timed positions into a smoothed rate and, given a total, into the time left. Begin clears
 * all state, the first Update only fixes the starting point, and later ones move the average. Rate
 * and SecondsLeft just read that state.
 */
#include "update/RateEstimator.h"

#include <cmath>

void CRateEstimator::Begin(long long total)
{
    *this = CRateEstimator();
    m_total = total;
}

void CRateEstimator::Update(long long done, Clock::time_point now)
{
    m_done = done;
    if (!m_started) {
        m_started = true;
        m_start = m_lastSample = now;
        m_lastSampleDone = done;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_lastSample).count();
    // A skipped position leaves the last sample in place, so its progress counts in the next
    // sample; the spacing also keeps the divisor below above zero.
    if (now - m_lastSample < kSampleSpacing)
        return;
    const double recent = static_cast<double>(done - m_lastSampleDone) / seconds;
    // The first sample is taken whole, as blending it with the initial 0 would start far too low.
    // After that a gap of 0.5 s gives the new value a weight of 1 - e^-0.1, about 0.1.
    if (!m_sampled) {
        m_rate = recent;
        m_sampled = true;
    } else {
        // An average weighted by time: a long gap between positions counts
        // as much as several short ones over the same time.
        m_rate += (recent - m_rate) * (1.0 - std::exp(-seconds / kSmoothingSeconds));
    }
    m_lastSample = now;
    m_lastSampleDone = done;
}

std::optional<double> CRateEstimator::Rate() const
{
    if (!m_sampled || m_lastSample - m_start < kWarmUp || m_rate <= 0)
        return std::nullopt;
    return m_rate;
}

std::optional<long long> CRateEstimator::SecondsLeft() const
{
    const auto rate = Rate();
    if (!rate || m_total <= 0)
        return std::nullopt;
    // A position past the total leaves 0, not a negative time.
    const double left = static_cast<double>(m_total > m_done ? m_total - m_done : 0);
    return static_cast<long long>(std::ceil(left / *rate));
}
