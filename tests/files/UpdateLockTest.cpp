#include "files/UpdateLock.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using Outcome = CUpdateLock::Outcome;

TEST(UpdateLock, OneHolderAtATimeUntilItLetsGo)
{
    TempDir dir;
    const std::string path = dir / "UpdateData.lock";
    // Another open of the file stands for another process: flock locks
    // belong to the open file, not to the process.
    auto first = std::make_unique<CUpdateLock>();
    CUpdateLock second;
    EXPECT_EQ(first->TryLock(path), Outcome::Taken);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(second.TryLock(path), Outcome::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());

    first->Unlock();
    EXPECT_EQ(second.TryLock(path), Outcome::Taken);
    EXPECT_EQ(first->TryLock(path), Outcome::HeldElsewhere);
    second.Unlock();
    EXPECT_EQ(first->TryLock(path), Outcome::Taken);
    first.reset(); // a holder that goes away lets go
    EXPECT_EQ(second.TryLock(path), Outcome::Taken);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file stays; only the lock comes and goes";
}

TEST(UpdateLock, ProgramsStartedDuringTheRunDoNotKeepIt)
{
    // A FUSE driver started by the format outlives the run; it must not hold
    // the folder for ever.
    TempDir dir;
    const std::string path = dir / "UpdateData.lock";
    CUpdateLock run;
    ASSERT_EQ(run.TryLock(path), Outcome::Taken);
    ChildProcess driver({"sh", "-c", "echo started; exec sleep 30"});
    ASSERT_EQ(driver.ReadLine(), "started"); // past its exec
    run.Unlock();
    CUpdateLock next;
    EXPECT_EQ(next.TryLock(path), Outcome::Taken);
}

TEST(UpdateLock, AFileThatCannotBeMadeIsUnavailableNotBusy)
{
    TempDir dir;
    WriteTextFile(dir / "plain", "a file, not a folder");
    CUpdateLock lock;
    EXPECT_EQ(lock.TryLock(dir / "plain/UpdateData.lock"), Outcome::Unavailable);
    EXPECT_FALSE(lock.IsHeld());
}
