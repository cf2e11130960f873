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
    // 1,500 extra mounts slow each read of the mount table enough that a
    // helper deciding from more than one read formats the fixed disk within
    // these 60 runs (tried with the helper before its one view).
    GuestRun guest("format_race", {"fenrow_runs=60", "fenrow_crowd=1500"});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const auto tally = Tally(guest.File("helper.statuses"));
    std::ostringstream seen;
    for (const auto& [status, count] : tally)
        seen << status << " x" << count << "  ";
    ASSERT_FALSE(tally.empty()) << guest.Diagnostics();
    EXPECT_EQ(guest.File("fixed.after"), guest.File("fixed.before"))
        << "the fixed disk was written; helper statuses: " << seen.str() << "\n"
        << guest.File("helper.out");
    RecordProperty("helper_statuses", seen.str());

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
