#pragma once
// How fast an amount (bytes of a download, an unpack, a copy, a check) moves
// and how long the rest will take, steady enough to read: the rate is an
// average over the last seconds that follows a change within a few seconds,
// instead of the speed of the last block; nothing is estimated until the
// amount has moved for a while.
#include <chrono>
#include <optional>

class CRateEstimator {
public:
    using Clock = std::chrono::steady_clock;
    // No estimate before the amount has moved this long...
    static constexpr std::chrono::milliseconds kWarmUp{2000};
    // ...nor from positions closer together than this (a burst of blocks
    // says nothing of the rate).
    static constexpr std::chrono::milliseconds kSampleSpacing{500};
    // A new rate counts for about a third after this many seconds.
    static constexpr double kSmoothingSeconds = 5.0;

    // A new amount of total units (0: unknown); the first position given
    // after it is where it starts (a resumed download starts half-way).
    void Begin(long long total);
    // Where the amount stands at that time; a position given again later
    // (nothing moved) lowers the rate.
    void Update(long long done, Clock::time_point now);

    // Units a second; none before the warm-up, or while nothing moved.
    std::optional<double> Rate() const;
    // Whole seconds for the rest at that rate, rounded up; none without a
    // rate or a total.
    std::optional<long long> SecondsLeft() const;

private:
    long long m_total = 0;
    bool m_started = false;
    Clock::time_point m_start;
    Clock::time_point m_lastSample;
    long long m_lastSampleDone = 0;
    long long m_done = 0;
    bool m_sampled = false;
    double m_rate = 0;
};
