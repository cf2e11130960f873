#pragma once
// Tests say what must happen, not how fast this machine is: CI machines run
// other builds beside the suite. Where the point of a check is that something
// does not hang (a stalled line given up, a worker that stops when asked), the
// check allows ten times what a quiet machine takes and records what it saw as
// the test's property (in the XML report); how fast it is belongs to bench/.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

inline constexpr int kHangFactor = 10;

// Fails when `elapsed` reaches ten times `quiet` (the time the step takes on
// a quiet machine); records `elapsed` in milliseconds as the property `what`.
inline void ExpectNoHang(const std::string& what, std::chrono::steady_clock::duration elapsed,
                         std::chrono::milliseconds quiet)
{
    const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    std::string key = what + "_ms";
    for (char& c : key) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    }
    ::testing::Test::RecordProperty(key, std::to_string(seen.count()));
    EXPECT_LT(seen, quiet * kHangFactor) << what << " took " << seen.count() << " ms, " << kHangFactor << " times the "
                                         << quiet.count() << " ms of a quiet machine: it hung";
}
