#include "blockdev/DriveSource.h"
#include "support/DriveFixture.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A machine with a fixed disk, a USB stick, a USB hard disk, an SD slot, a
// card reader that says removable, an optical drive and a few file systems
// without a disk.
class DriveSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.AddDisk("sda", 8, 0, "pci", false);
        m.AddPartition("sda", "sda1", 8, 1);
        m.AddDisk("sdb", 8, 16, "usb", true);
        m.AddPartition("sdb", "sdb1", 8, 17, 2048ULL * 1000);
        m.AddDisk("sdd", 8, 48, "usb", false);
        m.AddPartition("sdd", "sdd1", 8, 49);
        m.AddDisk("mmcblk0", 179, 0, "mmc", false);
        m.SetBusDeviceAttribute("mmcblk0", "type", "SD");
        m.AddPartition("mmcblk0", "mmcblk0p1", 179, 1);
        m.AddDisk("mmcblk1", 179, 8, "mmc", false); // the board's own eMMC
        m.SetBusDeviceAttribute("mmcblk1", "type", "MMC");
        m.AddPartition("mmcblk1", "mmcblk1p2", 179, 10);
        m.AddDisk("mspblk0", 31, 0, "memstick", false);
        m.AddDisk("sdc", 8, 32, "scsi", true);
        m.AddDisk("sr0", 11, 0, "scsi", true);
        m.AddDisk("zram0", 252, 0, "virtual", false);

        fixed = m.AddMount("fixed", "/dev/sda1", "ext4", 8, 1);
        stick = m.AddMount("stick", "/dev/sdb1", "vfat", 8, 17);
        usbDisk = m.AddMount("usb disk", "/dev/sdd1", "exfat", 8, 49);
        sdSlot = m.AddMount("My Card", "/dev/mmcblk0p1", "vfat", 179, 1);
        emmc = m.AddMount("emmc", "/dev/mmcblk1p2", "ext4", 179, 10);
        memoryStick = m.AddMount("stick pro", "/dev/mspblk0", "vfat", 31, 0);
        reader = m.AddMount("reader", "/dev/sdc", "exfat", 8, 32);
        optical = m.AddMount("dvd", "/dev/sr0", "iso9660", 11, 0);
        swapLike = m.AddMount("zram", "/dev/zram0", "ext2", 252, 0);
        ram = m.AddMount("ram", "tmpfs", "tmpfs", 0, 40);
        remote = m.AddMount("share", "server:/export", "nfs4", 0, 41);
        proc = m.AddMount("proc", "proc", "proc", 0, 42);
    }

    DriveFixture m;
    std::string fixed, stick, usbDisk, sdSlot, emmc, memoryStick, reader, optical, swapLike, ram, remote, proc;
};

} // namespace

TEST_F(DriveSourceTest, RootsComeInTableOrderWithATrailingSlash)
{
    auto roots = m.Source().Roots();
    std::vector<std::string> expected{fixed,  stick,   usbDisk,  sdSlot, emmc,   memoryStick,
                                      reader, optical, swapLike, ram,    remote, proc};
    EXPECT_EQ(roots, expected);
    EXPECT_NE(sdSlot.find("My Card/"), std::string::npos); // the \040 escape came back as a space
}

TEST_F(DriveSourceTest, DriveTypes)
{
    auto source = m.Source();
    struct Case {
        std::string root;
        UINT type;
    } cases[] = {
        {fixed, DRIVE_FIXED},
        {stick, DRIVE_REMOVABLE},
        {usbDisk, DRIVE_FIXED},
        {sdSlot, DRIVE_REMOVABLE},
        {emmc, DRIVE_FIXED},
        {memoryStick, DRIVE_REMOVABLE},
        {reader, DRIVE_REMOVABLE},
        {optical, DRIVE_CDROM},
        {swapLike, DRIVE_RAMDISK},
        {ram, DRIVE_RAMDISK},
        {remote, DRIVE_REMOTE},
        {proc, DRIVE_NO_ROOT_DIR},
        {"/not/mounted/", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source.DriveType(c.root), c.type) << c.root;
}

TEST_F(DriveSourceTest, TheBlockDeviceBehindAPartitionNamesItsDisk)
{
    auto source = m.Source();
    auto mount = source.FindMount(stick);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->source, "/dev/sdb1");
    auto device = source.BlockDeviceOf(*mount);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isPartition);
    EXPECT_EQ(device->diskName, "sdb");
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

TEST_F(DriveSourceTest, TheRootsOfATableAndOfAnUnreadableOne)
{
    EXPECT_EQ(m.Source().Roots().size(), 12u);
    EXPECT_EQ(m.Source().DriveType(stick), DRIVE_REMOVABLE);
    EXPECT_TRUE(CDriveSource(m.Dir() / "no-table", m.SysfsRoot()).Roots().empty());
}

TEST(DriveSource, TheRealMachineHasARoot)
{
    auto roots = CDriveSource().Roots();
    ASSERT_FALSE(roots.empty());
    for (const auto& root : roots)
        EXPECT_EQ(root.back(), '/');
}

TEST(DriveSourceFuse, AFuseMountStandsOnADeviceOnlyWhenRootMadeItOverADeviceNode)
{
    const auto nodes = SomeBlockDeviceNodes(1);
    if (nodes.empty())
        GTEST_SKIP() << "no loop device node in /dev";
    const std::string& node = nodes.front();
    struct stat info {};
    ASSERT_EQ(::stat(node.c_str(), &info), 0);
    DriveFixture m;
    // The node's device is a card reader's disk.
    m.AddDisk(std::filesystem::path(node).filename(), ::major(info.st_rdev), ::minor(info.st_rdev), "usb", true);
    TempDir links;
    std::filesystem::create_symlink(node, links / "card");
    WriteTextFile(links / "card.img", "an image");
    const std::string roots = m.AddMount("root's", node, "fuse.fusefat", 0, 60, "rw,user_id=0,group_id=0,allow_other");
    const std::string throughLink =
        m.AddMount("root's link", links / "card", "fuse.fusefat", 0, 61, "rw,user_id=0,group_id=0");
    const std::string users = m.AddMount("user's", node, "fuse.fusefat", 0, 62, "rw,user_id=1000,group_id=1000");
    const std::string usersBlk = m.AddMount("user's blk", node, "fuseblk", 0, 63, "rw,user_id=1000,group_id=1000");
    const std::string image = m.AddMount("image", links / "card.img", "fuse.fusefat", 0, 64, "rw,user_id=0,group_id=0");
    const std::string lookAlike =
        m.AddMount("look-alike", node, "fuse.fusefat", 0, 65, "rw,user_id=1000,fsname=user_id=0");
    const std::string kernel = m.AddMount("kernel", node, "vfat", ::major(info.st_rdev), ::minor(info.st_rdev));
    // A kernel file system whose source names the node while its superblock is another device's.
    const std::string misnamed = m.AddMount("misnamed", node, "vfat", 8, 250);
    const auto source = m.Source();

    struct Case {
        std::string root;
        std::string deviceNode;
        UINT type;
    } cases[] = {
        {roots, node, DRIVE_REMOVABLE},    {throughLink, node, DRIVE_REMOVABLE}, {users, "", DRIVE_NO_ROOT_DIR},
        {usersBlk, "", DRIVE_NO_ROOT_DIR}, {image, "", DRIVE_NO_ROOT_DIR},       {lookAlike, "", DRIVE_NO_ROOT_DIR},
        {kernel, node, DRIVE_REMOVABLE},   {misnamed, "", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases) {
        const auto mount = source.FindMount(c.root);
        ASSERT_TRUE(mount) << c.root;
        EXPECT_EQ(CDriveSource::DeviceNodeOf(*mount), c.deviceNode) << c.root;
        EXPECT_EQ(source.DriveType(c.root), c.type) << c.root;
    }
    // Listed, waited for and formatted: only the volumes that stand on the card.
    EXPECT_EQ(source.RemovableRoots(), (std::vector<std::string>{roots, throughLink, kernel}));
}
