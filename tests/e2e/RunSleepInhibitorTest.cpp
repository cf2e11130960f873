// A whole run against the mirror and a virtual card, with a stand-in for the
// login manager on a private system bus (tests/support/logind-stand-in.py):
// sleep is held off from the first stage that writes the card (the format,
// or the copy) to the end of the check, and given back at the run's end
// however it ends; where the login manager refuses, the run is what it
// would have been, with one line in its log.
#include "e2e/E2eRig.h"
#include "e2e/InProcessUpdate.h"
#include "support/LogindStandIn.h"
#include "update/Notifications.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string kHeldLine = "Sleep, shutdown and the lid's suspend held off while the card is written";
const std::string kReleasedLine = "Sleep allowed again";
const std::string kInhibit = "Inhibit sleep:shutdown:handle-lid-switch|Fenrow|Writing the detector's card|block";

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class RunSleepInhibitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason = RigUnavailableReason();
        if (reason.empty())
            reason = LogindStandIn::WhyUnavailable();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

// The flow in this process against the mirror, noting at each stage whether
// the login manager holds a lock for it (the lock is taken before the
// stage's task starts, so the stage's message finds it held) and stopping
// the run in a stage when asked to.
class WatchedUpdate {
public:
    WatchedUpdate(const SampleMirror& mirror, const VirtualCard& card, const LogindStandIn& logind,
                  const std::string& stopInStage = {})
        : m_update(mirror.Host(), mirror.CaFile(), card.Sysfs(), [this, &logind, stopInStage](RecordedMessage& m) {
              if (m.message == WM_TASK_STAGE) {
                  m_heldInStage[m.text] = logind.Held() > 0;
                  if (m.text == stopInStage)
                      m_update.Flow().m_bStop = TRUE;
              }
              return LRESULT(0);
          })
    {
    }

    InProcessUpdate& Update() { return m_update; }
    // The stages seen, each with whether a lock was held as it began.
    std::map<std::string, bool> HeldInStage() const { return m_heldInStage; }

private:
    std::map<std::string, bool> m_heldInStage;
    InProcessUpdate m_update;
};

} // namespace

TEST_F(RunSleepInhibitor, IsHeldFromTheFirstWriteToTheEndOfTheCheck)
{
    SampleMirror mirror;
    struct Case {
        int mode;
        std::map<std::string, bool> heldInStage;
    } cases[] = {
        {UPDATE_MODE_POINTS,
         {{"SD卡確認中", false}, {"檔案下載中", false}, {"檔案複製中", true}, {"檔案檢查中", true}}},
        {UPDATE_MODE_REBUILD,
         {{"SD卡確認中", false},
          {"檔案下載中", false},
          {"解壓縮中", false},
          {"格式化中", true},
          {"檔案複製中", true},
          {"檔案檢查中", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        LogindStandIn logind(LogindStandIn::Mode::Grant);
        ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
        VirtualCard card;
        WatchedUpdate watched(mirror, card, logind);
        ASSERT_EQ(watched.Update().Run(c.mode, card.Root()), FLOW_RESULT_OK) << watched.Update().Log();
        auto held = watched.HeldInStage();
        held.erase("更新結束"); // the lock is given back about then: the stand-in may not have seen it yet
        EXPECT_EQ(held, c.heldInStage);
        EXPECT_TRUE(logind.WaitUntilNoneHeld());
        EXPECT_EQ(logind.Calls(), (std::vector<std::string>{kInhibit, "Released"}));
        const std::string log = watched.Update().Log();
        ExpectInOrder(log, {kHeldLine, "Comparsing file(s)!", kReleasedLine});
        EXPECT_EQ(Count(log, kHeldLine), 1u) << log;
    }
}

// A card check only reads the card: nothing is asked of the login manager.
TEST_F(RunSleepInhibitor, IsNotAskedForByTheCardCheck)
{
    SampleMirror mirror;
    LogindStandIn logind(LogindStandIn::Mode::Grant);
    ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
    VirtualCard card;
    WatchedUpdate watched(mirror, card, logind);
    watched.Update().Run(UPDATE_MODE_CHECK, card.Root());
    EXPECT_TRUE(Contains(watched.Update().Log(), "Checking the card!")) << watched.Update().Log();
    EXPECT_TRUE(logind.Calls().empty());
}

// A run that fails after the lock was taken (a format refused) and one
// stopped in its copy give it back as the one that succeeds does.
TEST_F(RunSleepInhibitor, IsGivenBackAfterAFailureAndAfterAStop)
{
    SampleMirror mirror;
    struct Case {
        const char* what;
        int mode;
        const char* stopInStage;
        int result;
        const char* logLine;
    } cases[] = {
        {"format refused", UPDATE_MODE_REBUILD, "", FLOW_RESULT_FORMAT_FAILED,
         "The card holds files that are not the detector's, not confirmed to be formatted:"},
        {"stopped in the copy", UPDATE_MODE_POINTS, "檔案複製中", FLOW_RESULT_OK, "Update stopped before its end!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogindStandIn logind(LogindStandIn::Mode::Grant);
        ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
        VirtualCard card;
        WriteTextFile(card.Root() + "keep-me.txt", "the user's own file"); // nobody agreed to lose it
        WatchedUpdate watched(mirror, card, logind, c.stopInStage);
        EXPECT_EQ(watched.Update().Run(c.mode, card.Root()), c.result) << watched.Update().Log();
        const std::string log = watched.Update().Log();
        EXPECT_TRUE(Contains(log, c.logLine)) << log;
        EXPECT_TRUE(logind.WaitUntilNoneHeld()) << "the lock outlived the run";
        EXPECT_EQ(logind.Calls(), (std::vector<std::string>{kInhibit, "Released"}));
        ExpectInOrder(log, {kHeldLine, kReleasedLine});
    }
}

// Refused (a session that may not block sleep) or missing: one line in the
// log, and the run otherwise as it would have been.
TEST_F(RunSleepInhibitor, ARefusalIsOneLogLineAndChangesNothingElse)
{
    SampleMirror mirror;
    struct Case {
        LogindStandIn::Mode mode;
        std::string why;
    } cases[] = {
        {LogindStandIn::Mode::Refuse, "org.freedesktop.DBus.Error.AccessDenied: Permission denied"},
        {LogindStandIn::Mode::Absent, "no login manager (org.freedesktop.login1) on the system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LogindStandIn logind(c.mode);
        ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
        VirtualCard card;
        WatchedUpdate watched(mirror, card, logind);
        // A rebuild: the format and the copy each write the card, and the
        // refusal is told once.
        ASSERT_EQ(watched.Update().Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_OK) << watched.Update().Log();
        EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(UPDATE_MODE_REBUILD, mirror));
        const std::string log = watched.Update().Log();
        const std::string refusal =
            "The computer may sleep while the card is written: the login manager holds nothing off (" + c.why + ")";
        EXPECT_EQ(Count(log, "The computer may sleep"), 1u) << log;
        EXPECT_TRUE(Contains(log, refusal)) << log;
        EXPECT_FALSE(Contains(log, kHeldLine));
        EXPECT_FALSE(Contains(log, kReleasedLine));
        ExpectInOrder(log, {"Disk is formating!", "Copying File!", "Comparsing file(s)!"});
    }
}

// The headless front end runs the same flow: its run holds the lock and
// gives it back before it exits.
TEST_F(RunSleepInhibitor, TheTerminalsRunHoldsItToo)
{
    SampleMirror mirror;
    LogindStandIn logind(LogindStandIn::Mode::Grant);
    ASSERT_TRUE(logind.Ready()) << "the stand-in did not start";
    VirtualCard card;
    CliRun cli;
    const auto done = cli.Run({"--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs(), "points"},
                              {"SSL_CERT_FILE=" + mirror.CaFile()});
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_TRUE(logind.WaitUntilNoneHeld());
    EXPECT_EQ(logind.Calls(), (std::vector<std::string>{kInhibit, "Released"}));
    ExpectInOrder(cli.Log(), {kHeldLine, "Comparsing file(s)!", kReleasedLine});
}
