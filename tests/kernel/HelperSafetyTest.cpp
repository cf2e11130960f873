// The format helper as root runs it for a user (pkexec), in a real kernel,
// against what a local user can do to the mount table meanwhile.
#include "kernel/KernelRig.h"

#include "e2e/E2eRig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class HelperInTheKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = KernelTierUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

// How often each exit status came up, "0" for formats, "255" for "no mount".
std::map<std::string, int> Tally(const std::string& statuses)
{
    std::map<std::string, int> tally;
    std::istringstream lines(statuses);
    for (std::string status; lines >> status;)
        ++tally[status];
    return tally;
}

} // namespace

TEST_F(HelperInTheKernel, MountsSwappedUnderTheUsersFolderNeverGetTheFixedDiskFormatted)
{
    // The adversary swaps the card on the fixed disk at the helper's own
    // moments (its looks at the mount table, opens of device nodes and
    // unmounts) under every pattern of swaps at its first four moments, from
    // both scenes: 32 runs, the same every time. The helper before its one
    // view (one look to pick the mount, another to call it removable, a third
    // for system mounts, then an unmount by path) formatted the fixed disk
    // in 2 of these 32 runs, on every try; today's has at most three moments
    // and is tried under all their patterns. Then 10 runs beside a loop that
    // swaps at random: the helper before its one view lost none of 120 such
    // runs here (1,500 extra mounts, 0.6 s a run), so they are no proof,
    // only a check that unsynchronised swaps change nothing either.
    GuestRun guest("format_race",
                   {"fenrow_adversary=" FENROW_MOUNT_ADVERSARY, "fenrow_adversary_moments=4", "fenrow_runs=10"});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const auto tally = Tally(guest.File("helper.statuses"));
    std::ostringstream seen;
    for (const auto& [status, count] : tally)
        seen << status << " x" << count << "  ";
    RecordProperty("helper_statuses", seen.str());
    const std::string swaps = guest.File("adversary.log");
    ASSERT_TRUE(Contains(swaps, "card taken away") && Contains(swaps, "card put back")) << swaps;
    EXPECT_GT(tally.count("0") != 0 ? tally.at("0") : 0, 0) << "no run got as far as a format: " << seen.str();
    EXPECT_EQ(guest.File("fixed.losses"), "") << "runs that wrote the fixed disk (see adversary.log)";
    EXPECT_EQ(guest.File("fixed.after"), guest.File("fixed.before"))
        << "the fixed disk was written; helper statuses: " << seen.str() << "\n"
        << guest.File("helper.out");

    // The user's own FUSE mount naming the fixed disk: no block device to the
    // helper, and not a card to the program.
    EXPECT_EQ(guest.Number("impostor.status"), 254) << guest.File("impostor.out");
    EXPECT_FALSE(Contains(guest.File("list.out"), "impostor")) << guest.File("list.out");
}

TEST_F(HelperInTheKernel, ACardWhoseDiskHoldsASystemMountThroughDeviceMapperIsNeverFormatted)
{
    GuestRun guest("format_stacked");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    // Mounted: the proof refuses the disk (252, system disk), and --device
    // also refuses a device in use (245) before anything else could.
    EXPECT_EQ(guest.Number("root.status"), 252) << guest.File("root.out");
    EXPECT_TRUE(Contains(guest.File("root.out"), "SystemDisk..Error")) << guest.File("root.out");
    EXPECT_NE(guest.Number("device.status"), 0) << guest.File("device.out");
    // Unmounted and unheld itself: its disk still serves /boot.
    EXPECT_EQ(guest.Number("unmounted.status"), 252) << guest.File("unmounted.out");
    EXPECT_EQ(ReadTree(guest.Folder() + "/card"),
              (std::map<std::string, std::string>{{"DCIM/IMG_0001.JPG", "a photo of the user\n"}}));
}

TEST_F(HelperInTheKernel, SignalsDuringTheCapacityProbeLeaveTheCardAsItWasAndMounted)
{
    // SIGINT and SIGHUP after the probe's third marker: the helper before it
    // held them died there, the card unmounted with markers on it.
    GuestRun guest("format_interrupted", {"fenrow_probe_adversary=" FENROW_PROBE_ADVERSARY});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const std::string helper = guest.File("helper.out");
    ASSERT_TRUE(Contains(guest.File("adversary.log"), "SIGINT and SIGHUP sent"))
        << guest.File("adversary.log") << helper;
    EXPECT_TRUE(Contains(guest.File("adversary.log"), "session: own")) << guest.File("adversary.log");
    EXPECT_EQ(guest.Number("helper.status"), 243) << helper;
    EXPECT_TRUE(Contains(helper, "Interrupted..Error SIG")) << helper;
    EXPECT_TRUE(Contains(helper, "CapacityProbe..OK")) << helper;
    EXPECT_TRUE(Contains(guest.File("mount.after"), "vfat")) << "not mounted again: " << guest.File("mount.after");
    EXPECT_EQ(guest.File("photo.after"), "a photo of the user\n");
    EXPECT_EQ(guest.File("volume.after"), guest.File("volume.before")) << "the card's bytes changed\n" << helper;
    EXPECT_EQ(guest.File("journals.after"), "") << "a journal stayed behind";
}
