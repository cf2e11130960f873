/*
 * Tests the two locks on a run's claim file, the claim and the give-way mark, with several lock
 * objects in one process. The locking tests take a lock through one object, then look through
 * another object or the static queries at who holds it. A path where the file cannot be made
 * counts as claimed by nobody.
 */
#include "files/RunClaim.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using Outcome = CRunClaim::Outcome;

TEST(RunClaim, LiesBesideTheStagingFolder)
{
    EXPECT_EQ(GetRunClaimPath("/home/u/.cache/fenrow/UpdateData/"), "/home/u/.cache/fenrow/UpdateData.claim");
}

// Each open of the file stands for another process: the locks belong to
// the open file description.
TEST(RunClaim, TheClaimAndTheMarkAreEachHeldOnceAndSeenWithoutBeingTaken)
{
    TempDir dir;
    const RunClaimFile path = RunClaimAt(dir / "UpdateData.claim");
    CRunClaim run;
    CRunClaim check;
    EXPECT_FALSE(CRunClaim::IsClaimed(path));
    EXPECT_FALSE(CRunClaim::HolderGivesWay(path));

    // The mark is taken before the claim, to show that a mark alone does not count as a claim.
    ASSERT_EQ(check.MarkGivingWay(path), Outcome::Taken);
    EXPECT_TRUE(CRunClaim::HolderGivesWay(path));
    EXPECT_FALSE(CRunClaim::IsClaimed(path)) << "the two bytes are apart";
    ASSERT_EQ(run.Claim(path), Outcome::Taken) << "a mark does not stand in a claim's way";
    EXPECT_TRUE(CRunClaim::IsClaimed(path));
    // Looking took nothing: the holders still hold, and a second claim fails.
    CRunClaim second;
    EXPECT_EQ(second.Claim(path), Outcome::HeldElsewhere);
    EXPECT_EQ(second.MarkGivingWay(path), Outcome::HeldElsewhere);

    check.Release();
    EXPECT_FALSE(CRunClaim::HolderGivesWay(path));
    run.Release();
    EXPECT_FALSE(CRunClaim::IsClaimed(path));
    EXPECT_EQ(second.Claim(path), Outcome::Taken);
}

TEST(RunClaim, AHolderThatGoesAwayLetsGo)
{
    TempDir dir;
    const RunClaimFile path = RunClaimAt(dir / "UpdateData.claim");
    {
        // There is no Release here: the end of the scope destroys the holder, and that alone must
        // free the claim.
        CRunClaim run;
        ASSERT_EQ(run.Claim(path), Outcome::Taken);
        ASSERT_TRUE(CRunClaim::IsClaimed(path));
    }
    EXPECT_FALSE(CRunClaim::IsClaimed(path));
}

TEST(RunClaim, AFileThatCannotBeMadeIsUnavailableAndNobodysClaim)
{
    TempDir dir;
    // A plain file where the path needs a folder stops root too, which a folder's mode would not.
    WriteTextFile(dir / "plain", "a file, not a folder");
    CRunClaim claim;
    EXPECT_EQ(claim.Claim(RunClaimAt(dir / "plain/UpdateData.claim")), Outcome::Unavailable);
    EXPECT_FALSE(claim.IsHeld());
    EXPECT_FALSE(CRunClaim::IsClaimed(RunClaimAt(dir / "plain/UpdateData.claim")));
}
