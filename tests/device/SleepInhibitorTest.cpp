// The run's sleep inhibitor against a stand-in for the login manager on a
// private system bus (tests/support/logind-stand-in.py): the lock asked for
// as the desktop shows it, held for exactly the owner's life (no program
// started meanwhile keeps it), and told apart when it cannot be had.
#include "support/LogindStandIn.h"
#include "support/SeamScopes.h"

#include "device/SleepInhibitor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// A program started the plain way (fork and exec, every descriptor without
// close-on-exec inherited), as a library or a shell might start one.
class PlainChild {
public:
    PlainChild()
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PlainChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PlainChild(const PlainChild&) = delete;
    PlainChild& operator=(const PlainChild&) = delete;

private:
    pid_t m_pid = -1;
};

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = LogindStandIn::WhyUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(SleepInhibitorTest, HoldsALockForTheOwnersLifeOnly)
{
    LogindStandIn logind(LogindStandIn::Mode::Grant);
    ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
    std::optional<SleepInhibitor> lock;
    {
        std::string why;
        auto taken = SleepInhibitor::Take(why);
        ASSERT_TRUE(taken.has_value()) << why;
        EXPECT_EQ(why, "");
        lock = std::move(taken); // a moved lock is still the one held
    }
    EXPECT_EQ(logind.Calls(),
              (std::vector<std::string>{
                  "Inhibit sleep:shutdown:handle-lid-switch|Fenrow|Writing the detector's card|block"}));
    EXPECT_EQ(logind.Held(), 1);
    // A program started while the lock is held (the format helper, pkexec)
    // does not keep it past its owner.
    PlainChild child;
    lock.reset();
    EXPECT_TRUE(logind.WaitUntilNoneHeld()) << "the lock outlived its owner";
    EXPECT_EQ(logind.Calls().back(), "Released");
}

// Where nothing is held the caller learns why, for its log.
TEST_F(SleepInhibitorTest, NothingIsHeldWhereTheLoginManagerIsMissingOrRefuses)
{
    struct Case {
        const char* what;
        std::optional<LogindStandIn::Mode> mode; // none: no system bus at all
        std::string why;
    } cases[] = {
        {"refused", LogindStandIn::Mode::Refuse, "org.freedesktop.DBus.Error.AccessDenied: Permission denied"},
        {"no login manager", LogindStandIn::Mode::Absent,
         "no login manager (org.freedesktop.login1) on the system bus"},
        {"no system bus", std::nullopt, "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<LogindStandIn> logind;
        std::optional<ScopedEnv> noBus;
        if (c.mode) {
            logind.emplace(*c.mode);
            ASSERT_TRUE(logind->Ready()) << "the stand-in did not start";
        } else {
            noBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fenrow-test-bus");
        }
        std::string why;
        EXPECT_FALSE(SleepInhibitor::Take(why).has_value());
        EXPECT_EQ(why, c.why);
        if (logind) {
            EXPECT_EQ(logind->Held(), 0);
        }
    }
}
