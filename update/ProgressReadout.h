#pragma once
// What a front end shows of an amount in motion (a file coming in, the
// archive unpacked, the bytes copied onto or checked on the card): how much
// of it has moved, and once there is enough to go on, the rate and the time
// left. The window and the headless front end show the same texts.
#include "update/RateEstimator.h"

#include <string>

class CProgressReadout {
public:
    using Clock = CRateEstimator::Clock;

    // A new amount, announced by its begin message.
    void Begin(const std::string& name, long long total);
    // Its position, as a progress message brings it (or again, unchanged,
    // when time passes without one).
    void Update(long long done, Clock::time_point now = Clock::now());
    // Nothing is in motion any more (the stage ended).
    void End() { m_active = false; }

    bool Active() const { return m_active; }
    long long Done() const { return m_done; }
    long long Total() const { return m_total; }
    // "RO_RES.rar 12.3 / 48.0 MB"
    std::string AmountLine() const;
    // "1.2 MB/s，剩餘約 40 秒"; empty until there is an estimate, the rate
    // alone once the whole amount has moved.
    std::string RateLine() const;

private:
    bool m_active = false;
    std::string m_name;
    long long m_total = 0;
    long long m_done = 0;
    CRateEstimator m_estimator;
};
