// The one rule every FENROW_* number follows: decimal digits within the
// bounds, anything else as if the variable were unset.
#include "platform/EnvironmentNumber.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

// Named apart from the program's own settings; each test sets it anew through ScopedEnv.
constexpr const char* kVariable = "FENROW_ENVIRONMENT_NUMBER_TEST";

struct Case {
    const char* text; // nullptr: unset
    // An unset variable and a refused text share std::nullopt.
    std::optional<long long> expected;
};

} // namespace

TEST(EnvironmentNumber, TakesDecimalDigitsWithinTheBoundsAndNothingElse)
{
    // Checked against bounds of 1 to 1000, both included: 1 and 1000 pass, while 0 and 1001 lie
    // one step outside.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"1", 1},
        {"250", 250},
        {"007", 7},
        {"1000", 1000},
        {"0", std::nullopt},
        {"1001", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5ms", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        // 2^64 + 5, 2^65 + 7: wrapped round, they would pass for 5 and 7.
        {"18446744073709551621", std::nullopt},
        {"36893488147419103239", std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv value(kVariable, c.text);
        EXPECT_EQ(EnvironmentNumber(kVariable, 1, 1000), c.expected) << (c.text != nullptr ? c.text : "(unset)");
    }
}

TEST(EnvironmentNumber, ReachesTheLargestNumberItCanHold)
{
    // 2^63 - 1 equals the upper bound passed below, so it is taken only if that bound is
    // inclusive.
    ScopedEnv value(kVariable, "9223372036854775807");
    EXPECT_EQ(EnvironmentNumber(kVariable, 0, std::numeric_limits<long long>::max()),
              std::numeric_limits<long long>::max());
    // 2^63 is one more than a long long holds. The upper bound is already the type's largest
    // value, so comparing a finished long long with it could not refuse this text; the overflow
    // itself has to be noticed.
    ScopedEnv over(kVariable, "9223372036854775808");
    EXPECT_EQ(EnvironmentNumber(kVariable, 0, std::numeric_limits<long long>::max()), std::nullopt);
}
