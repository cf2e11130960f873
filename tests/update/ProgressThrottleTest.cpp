#include "update/ProgressThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

struct Step {
    long long position;
    std::chrono::milliseconds at; // since the start
    bool reported;
};

TEST(ProgressThrottle, LetsThroughTheStartEachHundredthLateRisesAndTheEnd)
{
    const std::vector<Step> steps = {
        {0, 0ms, true},                                 // the start
        {0, 1ms, false},                                // no rise
        {5000, 2ms, false},                             // less than a hundredth, soon after
        {10000, 3ms, true},                             // a hundredth since the last one let through
        {10001, 300ms, true},                           // a small rise, but a quarter second later
        {10002, 310ms, false},   {999999, 320ms, true}, // a big rise
        {1000000, 321ms, true},                         // the end
        {1000000, 900ms, false},
    };
    const auto start = CProgressThrottle::Clock::now();
    CProgressThrottle throttle(1000000);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        EXPECT_EQ(throttle.ShouldReport(step.position, start + step.at), step.reported);
    }
}

TEST(ProgressThrottle, AFastTransferPostsAboutAHundredTimes)
{
    const auto now = CProgressThrottle::Clock::now();
    CProgressThrottle throttle(48'000'000);
    int reported = 0;
    for (long long position = 0; position <= 48'000'000; position += 1024)
        reported += throttle.ShouldReport(position, now) ? 1 : 0;
    reported += throttle.ShouldReport(48'000'000, now) ? 1 : 0;
    EXPECT_GE(reported, 100);
    EXPECT_LE(reported, 102);
}

TEST(ProgressThrottle, AnEmptyFileReportsItsOnlyPositionOnce)
{
    CProgressThrottle throttle(0);
    EXPECT_TRUE(throttle.ShouldReport(0));
    EXPECT_FALSE(throttle.ShouldReport(0));
}

} // namespace
