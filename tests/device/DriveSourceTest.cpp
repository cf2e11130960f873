/*
 * Checks what a CDriveSource answers about drives when it reads a made-up mount table and sysfs
 * tree: roots, types, sizes, the disk behind a partition, and write protection. The fixture adds
 * disks and partitions first, then mounts that name them by device path and number, and keeps the
 * root string each mount returns; the tests hand those strings back as lookup keys. A source
 * follows the table as it changes, so a test can remove a mount and ask the same source again. The
 * last two tests differ: one goes through the program-wide functions, the other reads the real
 * machine.
 */
#include "device/DriveSource.h"
#include "support/DriveFixture.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

namespace {

// A machine with a fixed disk, a USB stick, a USB hard disk, an SD slot, a
// card reader that says removable, an optical drive and a few file systems
// without a disk.
class DriveSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The major and minor numbers must agree with those of the mounts below: sdb1 is 8:17 both
        // here and where it is mounted.
        m.AddDisk("sda", 8, 0, "pci", false);
        m.AddPartition("sda", "sda1", 8, 1);
        m.AddDisk("sdb", 8, 16, "usb", true);
        // Made smaller than its disk so that a size taken from the wrong one shows: 2048 * 1000
        // sectors of 512 bytes are 1,048,576,000 bytes, against 1,073,741,824 for the whole disk.
        m.AddPartition("sdb", "sdb1", 8, 17, 2048 * 1000);
        m.AddDisk("sdd", 8, 48, "usb", false);
        m.AddPartition("sdd", "sdd1", 8, 49);
        m.AddDisk("mmcblk0", 179, 0, "mmc", false);
        m.AddPartition("mmcblk0", "mmcblk0p1", 179, 1);
        m.AddDisk("sdc", 8, 32, "scsi", true);
        m.AddDisk("sr0", 11, 0, "scsi", true);
        m.AddDisk("zram0", 252, 0, "virtual", false);

        fixed = m.AddMount("fixed", "/dev/sda1", "ext4", 8, 1);
        stick = m.AddMount("stick", "/dev/sdb1", "vfat", 8, 17);
        usbDisk = m.AddMount("usb disk", "/dev/sdd1", "exfat", 8, 49);
        sdSlot = m.AddMount("My Card", "/dev/mmcblk0p1", "vfat", 179, 1);
        reader = m.AddMount("reader", "/dev/sdc", "exfat", 8, 32);
        optical = m.AddMount("dvd", "/dev/sr0", "iso9660", 11, 0);
        swapLike = m.AddMount("zram", "/dev/zram0", "ext2", 252, 0);
        ram = m.AddMount("ram", "tmpfs", "tmpfs", 0, 40);
        remote = m.AddMount("share", "server:/export", "nfs4", 0, 41);
        proc = m.AddMount("proc", "proc", "proc", 0, 42);
    }

    DriveFixture m;
    // Roots as AddMount returned them, listed in the order they were mounted, which the
    // table-order test relies on.
    std::string fixed, stick, usbDisk, sdSlot, reader, optical, swapLike, ram, remote, proc;
};

} // namespace

TEST_F(DriveSourceTest, RootsComeInTableOrderWithATrailingSlash)
{
    auto roots = m.Source().Roots();
    std::vector<std::string> expected{fixed, stick, usbDisk, sdSlot, reader, optical, swapLike, ram, remote, proc};
    EXPECT_EQ(roots, expected);
    EXPECT_NE(sdSlot.find("My Card/"), std::string::npos); // the \040 escape came back as a space
}

TEST_F(DriveSourceTest, DriveTypes)
{
    auto source = m.Source();
    // Neither the bus nor the removable flag settles the type alone. The USB hard disk is fixed
    // because its flag is off, while the SD slot is removable with the same flag off. The reader
    // and the optical drive share both bus and flag, yet only the latter is a CD-ROM. A mounted
    // proc gets the same answer as a path that isn't mounted.
    struct Case {
        std::string root;
        UINT type;
    } cases[] = {
        {fixed, DRIVE_FIXED},      {stick, DRIVE_REMOVABLE},  {usbDisk, DRIVE_FIXED},
        {sdSlot, DRIVE_REMOVABLE},
        {reader, DRIVE_REMOVABLE}, {optical, DRIVE_CDROM},     {swapLike, DRIVE_RAMDISK},
        {ram, DRIVE_RAMDISK},      {remote, DRIVE_REMOTE},     {proc, DRIVE_NO_ROOT_DIR},
        {"/not/mounted/", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source.DriveType(c.root), c.type) << c.root;
}

TEST_F(DriveSourceTest, TheBlockDeviceBehindAPartitionNamesItsDisk)
{
    auto source = m.Source();
    auto mount = source.FindMount(stick);
    // An ASSERT, because the mount is dereferenced next; an EXPECT would carry on into an empty
    // result.
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->source, "/dev/sdb1");
    auto device = source.BlockDeviceOf(*mount);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isPartition);
    EXPECT_EQ(device->diskName, "sdb");
    // The path leads to the disk and not the partition: its size is 2097152 sectors, where sdb1
    // has 2048000.
    EXPECT_EQ(CDriveSource::ReadAttribute(device->diskSysfsPath + "/size"), std::to_string(2048 * 1024));
}

TEST_F(DriveSourceTest, BlockDeviceSizes)
{
    auto source = m.Source();
    struct Case {
        std::string root;
        std::uint64_t bytes;
    } cases[] = {
        {stick, 2048ull * 1000 * 512},  // the partition's size, not its disk's
        {reader, 2048ull * 1024 * 512}, // a whole disk
        {ram, 0},
        {remote, 0},
        {"/not/mounted/", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source.BlockDeviceBytes(c.root), c.bytes) << c.root;
    // A file system that reports a size is believed; the fixture's mount
    // points are folders of a real one.
    EXPECT_GT(source.VolumeBytes(stick), 0u);
    EXPECT_EQ(source.VolumeBytes("/not/mounted/"), 0u);
}

TEST_F(DriveSourceTest, AVolumeAnswersWhileItIsMounted)
{
    auto source = m.Source();
    EXPECT_TRUE(source.QueryVolume(stick));
    // The source was made before this removal and isn't made again, so a table remembered from its
    // construction would fail the checks below.
    m.RemoveMount(stick);
    EXPECT_FALSE(source.QueryVolume(stick));
    EXPECT_EQ(source.DriveType(stick), DRIVE_NO_ROOT_DIR);
}

// A card refuses writes when its mount or its file system is read-only, or
// sysfs marks its partition or its disk so (the lock switch of an SD card).
TEST_F(DriveSourceTest, WriteProtectionComesFromTheMountAndFromSysfs)
{
    m.AddDisk("sde", 8, 64, "usb", true);
    m.AddPartition("sde", "sde1", 8, 65);
    m.AddDisk("sdf", 8, 80, "usb", true);
    m.AddPartition("sdf", "sdf1", 8, 81);
    m.SetAttribute("sde", "ro", "1");
    m.SetAttribute("sdf1", "ro", "1");
    m.SetAttribute("sdb", "ro", "0");
    m.SetAttribute("sdb1", "ro", "0");
    // The reason names the device that carries the mark: sde for a partition whose disk is locked,
    // sdf1 when the partition itself is. A "ro" attribute of "0" counts as writable, just like a
    // missing one. Options are compared whole, so "errors=remount-ro" doesn't make a mount
    // read-only, while "ro" among either the mount's or the file system's options does.
    struct Case {
        std::string root;
        std::string why;
    } cases[] = {
        {stick, ""},
        {sdSlot, ""}, // no ro attribute at all
        {reader, ""},
        {m.AddMount("locked disk", "/dev/sde1", "vfat", 8, 65), "read-only device sde"},
        {m.AddMount("locked partition", "/dev/sdf1", "vfat", 8, 81), "read-only device sdf1"},
        {m.AddMount("ro mount", "/dev/sdb1", "vfat", 8, 17, "rw", "ro,nosuid,nodev"), "read-only mount"},
        {m.AddMount("ro file system", "/dev/sdb1", "vfat", 8, 17, "ro,uid=1000"), "read-only mount"},
        {m.AddMount("fuse ro", "/dev/sdb1", "fuse.fusefat", 0, 50, "ro,user_id=0", "ro,nosuid"), "read-only mount"},
        {m.AddMount("remount-ro", "/dev/sdb1", "ext4", 8, 17, "rw,errors=remount-ro"), ""},
        {ram, ""},
        {"/not/mounted/", ""},
    };
    const CDriveSource source = m.Source();
    for (const Case& c : cases)
        EXPECT_EQ(source.WriteProtection(c.root), c.why) << c.root;
}

TEST_F(DriveSourceTest, TheProgramWideSourceAndAnUnreadableTable)
{
    DriveSourceScope scope(m.Source());
    // Starts with an entry so that appending would show: the first call must leave 10 roots, not
    // 11.
    std::vector<std::string> roots{"stale"};
    GetLogicalDriveRoots(roots);
    EXPECT_EQ(roots.size(), 10u);
    EXPECT_EQ(GetDriveType(stick), DRIVE_REMOVABLE);

    SetDriveSource(CDriveSource(m.Dir() / "no-table", m.SysfsRoot()));
    GetLogicalDriveRoots(roots);
    EXPECT_TRUE(roots.empty()); // cleared, not stale
}

TEST(DriveSource, TheRealMachineHasARoot)
{
    auto roots = CDriveSource().Roots();
    // Without this, an empty list would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(roots.empty());
    for (const auto& root : roots)
        EXPECT_EQ(root.back(), '/');
}
