/*
 * Checks that a drive watch wakes its descriptor when the mount table changes and then reports
 * which removable volumes came or went. Each test builds the watch over the fixture's table,
 * changes that table, waits with Readable, and collects the differences with TakeChanges, which
 * also brings Roots up to date. The last test does the same with a real mount and so needs root.
 */
#include "device/DriveWatch.h"
#include "support/DriveFixture.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Waits for the watch's descriptor; true when it became readable in time.
bool Readable(const CDriveWatch& watch, int timeoutMs = 1000)
{
    // poll ignores a negative descriptor, so a watch that couldn't be set up reads as not ready
    // once the time is over. A timeout of 0 only looks, without waiting.
    pollfd waiting{watch.Fd(), POLLIN, 0};
    return ::poll(&waiting, 1, timeoutMs) == 1;
}

class DriveWatchTest : public ::testing::Test {
protected:
    std::string AddCard(const std::string& name, bool removable = true)
    {
        const std::string disk = "fenrowwatch" + name;
        // Each disk gets its own block of 16 minors, as Linux numbers sd disks: the cards of one
        // test are 8:0, 8:16, 8:32 and so on.
        const unsigned minor = m_nextMinor;
        m_nextMinor += 16;
        m_drives.AddDisk(disk, 8, minor, removable ? "usb" : "pci", removable);
        return m_drives.AddMount(name, "/dev/" + disk, removable ? "vfat" : "ext4", 8, minor);
    }

    DriveFixture m_drives;
    unsigned m_nextMinor = 0;
};

TEST_F(DriveWatchTest, ReportsRemovableVolumesThatComeAndGoInTableOrder)
{
    const std::string first = AddCard("first");
    CDriveWatch watch(m_drives.Source());
    ASSERT_GE(watch.Fd(), 0);
    EXPECT_EQ(watch.Roots(), std::vector<std::string>({first}));
    EXPECT_TRUE(watch.TakeChanges().empty()) << "nothing happened yet";

    const std::string second = AddCard("second");
    const std::string third = AddCard("third");
    ASSERT_TRUE(Readable(watch));
    EXPECT_EQ(watch.TakeChanges(), std::vector<DriveChange>({{true, second}, {true, third}}));
    EXPECT_FALSE(Readable(watch, 0)) << "the events were taken";

    // Three table changes are collected by one call: the volumes that went come first, in their
    // old table order, then the new one.
    m_drives.RemoveMount(first);
    m_drives.RemoveMount(third);
    const std::string fourth = AddCard("fourth");
    ASSERT_TRUE(Readable(watch));
    EXPECT_EQ(watch.TakeChanges(), std::vector<DriveChange>({{false, first}, {false, third}, {true, fourth}}));
    EXPECT_EQ(watch.Roots(), std::vector<std::string>({second, fourth}));
}

TEST_F(DriveWatchTest, ChangesThatTouchNoRemovableVolumeReportNothing)
{
    const std::string card = AddCard("card");
    CDriveWatch watch(m_drives.Source());
    AddCard("system", false);
    // The watch wakes for a fixed disk too, since the table did change; the filtering happens in
    // TakeChanges.
    ASSERT_TRUE(Readable(watch));
    EXPECT_TRUE(watch.TakeChanges().empty());
    EXPECT_EQ(watch.Roots(), std::vector<std::string>({card}));
}

TEST_F(DriveWatchTest, AVanishedTableEmptiesTheListAndAMissingFolderCannotBeWatched)
{
    const std::string card = AddCard("card");
    CDriveWatch watch(m_drives.Source());
    std::filesystem::remove(m_drives.MountTable());
    ASSERT_TRUE(Readable(watch));
    EXPECT_EQ(watch.TakeChanges(), std::vector<DriveChange>({{false, card}}));

    // The folder that would hold the table doesn't exist, so there is no descriptor, yet
    // TakeChanges can still be called and returns nothing.
    CDriveWatch nowhere(CDriveSource("/nonexistent-fenrow/mountinfo", m_drives.SysfsRoot()));
    EXPECT_LT(nowhere.Fd(), 0);
    EXPECT_TRUE(nowhere.TakeChanges().empty());
}

TEST(DriveWatchKernel, AMountOnTheSystemWakesTheWatch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir folder;
    CDriveWatch watch{CDriveSource()};
    ASSERT_GE(watch.Fd(), 0);
    ASSERT_EQ(::mount("fenrow-watch", folder.Path().c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // The result is kept and checked only after the unmount, because a failing ASSERT returns at
    // once and would leave the tmpfs mounted.
    const bool woke = Readable(watch);
    ::umount2(folder.Path().c_str(), MNT_DETACH);
    ASSERT_TRUE(woke);
    // Other tests may mount removable cards meanwhile: only this mount is ours.
    for (const DriveChange& change : watch.TakeChanges())
        EXPECT_NE(change.root, folder.Path()) << "a RAM disk is no removable volume";
}

} // namespace
