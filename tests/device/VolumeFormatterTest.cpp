#include "support/DeviceTestSupport.h"
#include "support/SeamScopes.h"

#include "device/FormatSteps.h"
#include "device/VolumeFormatter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

TEST(ClusterSize, EveryBoundOfTheTable)
{
    struct Case {
        std::uint64_t mib;
        UINT cluster;
    } cases[] = {
        {0, 1024},      {127, 1024},    {128, 2048},    {255, 2048},   {256, 4096},
        {4096, 4096},   {8195, 4096},   {8196, 8192},   {16383, 8192}, {16384, 16384},
        {32767, 16384}, {32768, 2048},  {65536, 2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVolumeFormatter::ClusterSizeForDiskMB(c.mib), c.cluster) << c.mib << " MiB";
}

TEST(ClusterSize, FollowsTheDiskThatHoldsTheVolume)
{
    DriveFixture machine;
    machine.AddDisk("sdb", 8, 16, "usb", false, 4096ull * 2048);
    machine.AddPartition("sdb", "sdb1", 8, 17);
    machine.AddDisk("sdc", 8, 32, "usb", false, 65536ull * 2048);
    const std::string card = machine.AddMount("card", "/dev/sdb1", "vfat", 8, 17);
    const std::string big = machine.AddMount("big", "/dev/sdc", "vfat", 8, 32);
    DriveSourceScope scope(machine.Source());

    CVolumeFormatter formatter;
    formatter.m_strVolume = card;
    EXPECT_EQ(CVolumeFormatter::GetDiskSizeMB(card), 4096u); // the disk's size, not the partition's
    EXPECT_EQ(formatter.GetClusterSize(), 4096u);
    formatter.m_strVolume = big;
    EXPECT_EQ(formatter.GetClusterSize(), 2048u);
    formatter.m_strVolume = "/not/mounted/";
    EXPECT_EQ(CVolumeFormatter::GetDiskSizeMB(formatter.m_strVolume), 0u);
    EXPECT_EQ(formatter.GetClusterSize(), 1024u);
}

namespace {

// A loop device node of this machine: the refusals only look at it.
std::string SomeBlockDevice()
{
    for (int n = 0; n < 8; ++n) {
        const std::string node = "/dev/loop" + std::to_string(n);
        struct stat info{};
        if (::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
            return node;
    }
    return {};
}

// Volumes that must never be formatted, on a fake machine whose mount table
// names a real block device node: the helper's steps in-process, with the
// fake machine's table, sysfs and swap list. Nothing here is mounted for
// real, so steps that went past their checks would fail to unmount, not format.
class RefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        node = SomeBlockDevice();
        if (node.empty())
            GTEST_SKIP() << "no loop device node in /dev";
        struct stat info{};
        ASSERT_EQ(::stat(node.c_str(), &info), 0);
        major = ::major(info.st_rdev);
        minor = ::minor(info.st_rdev);
        diskName = fs::path(node).filename().string();
        WriteTextFile(SwapTable(), "Filename\tType\tSize\tUsed\tPriority\n");
    }

    std::string SwapTable() const { return machine.Dir() / "swaps"; }

    std::string CardOnDisk(bool removable, const std::string& bus = "usb")
    {
        machine.AddDisk(diskName, major, minor, bus, removable);
        std::string root = machine.AddMount("card", node, "vfat", major, minor);
        SetDriveSource(machine.Source());
        return root;
    }

    int Format(const std::string& root)
    {
        CFormatSteps steps(GetDriveSource(), [this](const char* line) { log.push_back(line); });
        steps.m_strSwapTable = SwapTable();
        return steps.Format(root);
    }

    DriveFixture machine;
    DriveSourceScope driveSource;
    std::vector<std::string> log;
    std::string node, diskName;
    unsigned major = 0, minor = 0;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(RefusalTest, ARootThatIsNotAMountPoint)
{
    CardOnDisk(true);
    EXPECT_EQ(Format(machine.Dir() / "nothing/"), FORMAT_ERROR_NO_VOLUME);
    EXPECT_EQ(Format(""), FORMAT_ERROR_NO_VOLUME);
    EXPECT_EQ(log, (Lines{"QueryVolumeInfo..Error", "QueryVolumeInfo..Error"}));
}

TEST_F(RefusalTest, AVolumeWithoutABlockDevice)
{
    WriteTextFile(machine.Dir() / "card.img", "an image file mounted through FUSE");
    const std::string image = machine.AddMount("image", machine.Dir() / "card.img", "fuse", 0, 50);
    const std::string ram = machine.AddMount("ram", "tmpfs", "tmpfs", 0, 40);
    // A user's FUSE mount may name a card's device as its source.
    machine.AddDisk(diskName, major, minor, "usb", true);
    const std::string usersFuse = machine.AddMount("users", node, "fuse.fusefat", 0, 51, "rw,user_id=1000,group_id=1000");
    SetDriveSource(machine.Source());
    for (const auto& root : {image, ram, usersFuse}) {
        log.clear();
        EXPECT_EQ(Format(root), FORMAT_ERROR_NOT_BLOCK_DEVICE) << root;
        EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "BlockDevice..Error"}));
    }
}

TEST_F(RefusalTest, AFixedDisk)
{
    const std::string root = CardOnDisk(false, "pci");
    EXPECT_EQ(Format(root), FORMAT_ERROR_NOT_REMOVABLE);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Removable..Error"}));
}

TEST_F(RefusalTest, AUsbHardDiskIsAFixedDisk)
{
    const std::string root = CardOnDisk(false, "usb");
    EXPECT_EQ(Format(root), FORMAT_ERROR_NOT_REMOVABLE);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Removable..Error"}));
}

TEST_F(RefusalTest, ARemovableDiskThatHoldsASystemMount)
{
    for (const std::string target : {"/", "/boot/efi", "/home"}) {
        DriveFixture other;
        other.AddDisk(diskName, major, minor, "usb", true);
        other.AddPartition(diskName, diskName + "p9", 259, 99);
        const std::string root = other.AddMount("card", node, "vfat", major, minor);
        other.AddMount(target, "/dev/gone", "ext4", 259, 99); // found by its device number
        SetDriveSource(other.Source());
        EXPECT_EQ(Format(root), FORMAT_ERROR_SYSTEM_DISK) << target;
    }
    EXPECT_EQ(log.back(), "SystemDisk..Error");
}

TEST_F(RefusalTest, ARemovableDiskWithActiveSwap)
{
    const std::string root = CardOnDisk(true);
    WriteTextFile(SwapTable(), "Filename\tType\tSize\tUsed\tPriority\n" + node +
                                                "  partition\t1024\t0\t-2\n");
    EXPECT_EQ(Format(root), FORMAT_ERROR_SYSTEM_DISK);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "SystemDisk..Error"}));
}

TEST_F(RefusalTest, ARemovableCardPassesTheChecksAndOnlyThenIsUnmounted)
{
    // The fake mount point is no mount at all: the first real step fails.
    const std::string root = CardOnDisk(true);
    EXPECT_EQ(Format(root), FORMAT_ERROR_UNMOUNT);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Unmount..Error"}));
}
