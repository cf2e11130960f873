#pragma once
// Picks the positions of a long transfer worth posting to a window: a fast
// transfer would otherwise fill the window's queue with one message a block.
// Let through: the first position, a rise of a hundredth of the total, any
// rise after a quarter of a second (a slow line still moves on screen), and
// the end.
#include <chrono>

class CProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit CProgressThrottle(long long total) : m_total(total) {}

    bool ShouldReport(long long position, Clock::time_point now = Clock::now());

private:
    long long m_total;
    long long m_last = -1;
    Clock::time_point m_lastTime;
};
