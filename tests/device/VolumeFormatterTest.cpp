#include "support/DeviceTestSupport.h"
#include "support/SeamScopes.h"

#include "device/VolumeFormatter.h"
#include "helper/FormatSteps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace fs = std::filesystem;

TEST(ClusterSize, EveryBoundOfTheTable)
{
    struct Case {
        std::uint64_t mib;
        UINT cluster;
    } cases[] = {
        {0, 1024},    {127, 1024},   {128, 2048},    {255, 2048},    {256, 4096},   {4096, 4096},  {8195, 4096},
        {8196, 8192}, {16383, 8192}, {16384, 16384}, {32767, 16384}, {32768, 2048}, {65536, 2048},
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

    CVolumeFormatter formatter;
    formatter.m_driveSource = machine.Source();
    formatter.m_strVolume = card;
    EXPECT_EQ(CVolumeFormatter::GetDiskSizeMB(machine.Source(), card), 4096u); // the disk's size, not the partition's
    EXPECT_EQ(formatter.GetClusterSize(), 4096u);
    formatter.m_strVolume = big;
    EXPECT_EQ(formatter.GetClusterSize(), 2048u);
    formatter.m_strVolume = "/not/mounted/";
    EXPECT_EQ(CVolumeFormatter::GetDiskSizeMB(machine.Source(), formatter.m_strVolume), 0u);
    EXPECT_EQ(formatter.GetClusterSize(), 1024u);
}

namespace {

// Volumes that must never be formatted, on a fake machine whose mount table
// names a real block device node: the helper's steps in-process, with the
// fake machine's table, sysfs and swap list. Nothing here is mounted for
// real, so steps that went past their checks would fail to unmount, not format.
class RefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto nodes = SomeBlockDeviceNodes(1);
        if (nodes.empty())
            GTEST_SKIP() << "no loop device node in /dev";
        node = nodes.front();
        struct stat info {};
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
        source = machine.Source();
        return root;
    }

    // The run detected the card on the test's node, unless told otherwise.
    int Format(const std::string& root, std::optional<CardDisk> detected = std::nullopt)
    {
        CFormatSteps steps(source, [this](const char* line) { log.push_back(line); });
        steps.m_strSwapTable = SwapTable();
        return steps.Format(root, detected.value_or(CardDisk{major, minor, std::nullopt}));
    }

    DriveFixture machine;
    // The drives the helper's steps look at.
    CDriveSource source;
    std::vector<std::string> log;
    std::string node, diskName;
    unsigned major = 0, minor = 0;
};

using Lines = std::vector<std::string>;

// Counts the reads of a mount table file, and puts another table in its
// place as soon as the first read begins: what a user who swaps mounts
// between the helper's reads would show it.
class SwappedMountTable {
public:
    SwappedMountTable(const std::string& table, const std::string& later)
        : m_table(table), m_inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        WriteTextFile(m_table + ".later", later);
        ::inotify_add_watch(m_inotify, fs::path(m_table).parent_path().c_str(), IN_OPEN);
        m_thread = std::thread([this] { Watch(); });
    }
    ~SwappedMountTable()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_inotify);
    }
    // Waits a little for late events, then gives the count.
    int Reads()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return m_reads;
    }

private:
    void Watch()
    {
        const std::string name = fs::path(m_table).filename().string();
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd waiting{m_inotify, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name && m_reads++ == 0)
                    fs::rename(m_table + ".later", m_table);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string m_table;
    int m_inotify;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reads{0};
    std::thread m_thread;
};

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
    const std::string usersFuse =
        machine.AddMount("users", node, "fuse.fusefat", 0, 51, "rw,user_id=1000,group_id=1000");
    source = machine.Source();
    for (const auto& root : {image, ram, usersFuse}) {
        log.clear();
        EXPECT_EQ(Format(root), FORMAT_ERROR_NOT_BLOCK_DEVICE) << root;
        EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "BlockDevice..Error"}));
    }
}

TEST_F(RefusalTest, ARemovableDiskThatHoldsASystemMount)
{
    for (const std::string target : {"/", "/boot/efi", "/home"}) {
        DriveFixture other;
        other.AddDisk(diskName, major, minor, "usb", true);
        other.AddPartition(diskName, diskName + "p9", 259, 99);
        const std::string root = other.AddMount("card", node, "vfat", major, minor);
        other.AddMount(target, "/dev/gone", "ext4", 259, 99); // found by its device number
        source = other.Source();
        EXPECT_EQ(Format(root), FORMAT_ERROR_SYSTEM_DISK) << target;
    }
    EXPECT_EQ(log.back(), "SystemDisk..Error");
}

// One disk holding the mounted volume, told from a card by what sysfs says of
// it and by the swap list: every check's refusal, and a card that passes them.
struct OneDiskCase {
    const char* name;
    bool removable;
    const char* bus;
    bool swapOnIt;
    int status;
    std::vector<std::string> log;
};

// A case shows as its name (in CTest's list too).
void PrintTo(const OneDiskCase& c, std::ostream* out)
{
    *out << c.name;
}

class OneDiskRefusal : public RefusalTest, public ::testing::WithParamInterface<OneDiskCase> {};

TEST_P(OneDiskRefusal, StopsAtItsCheck)
{
    const OneDiskCase& c = GetParam();
    const std::string root = CardOnDisk(c.removable, c.bus);
    if (c.swapOnIt) {
        WriteTextFile(SwapTable(), "Filename\tType\tSize\tUsed\tPriority\n" + node + "  partition\t1024\t0\t-2\n");
    }
    EXPECT_EQ(Format(root), c.status);
    EXPECT_EQ(log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Disks, OneDiskRefusal,
                         ::testing::Values(OneDiskCase{"AFixedDisk",
                                                       false,
                                                       "pci",
                                                       false,
                                                       FORMAT_ERROR_NOT_REMOVABLE,
                                                       {"pEnumerator->Next..OK", "Removable..Error"}},
                                           OneDiskCase{"AUsbHardDiskIsAFixedDisk",
                                                       false,
                                                       "usb",
                                                       false,
                                                       FORMAT_ERROR_NOT_REMOVABLE,
                                                       {"pEnumerator->Next..OK", "Removable..Error"}},
                                           OneDiskCase{"ARemovableDiskWithActiveSwap",
                                                       true,
                                                       "usb",
                                                       true,
                                                       FORMAT_ERROR_SYSTEM_DISK,
                                                       {"pEnumerator->Next..OK", "SystemDisk..Error"}},
                                           // The fake mount point is no mount at all: the first real step fails.
                                           OneDiskCase{"ARemovableCardPassesTheChecksAndOnlyThenIsUnmounted",
                                                       true,
                                                       "usb",
                                                       false,
                                                       FORMAT_ERROR_UNMOUNT,
                                                       {"pEnumerator->Next..OK", "Unmount..Error"}}),
                         [](const ::testing::TestParamInfo<OneDiskCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RefusalTest, ASystemMountOnADeviceStackedOnTheCardsDisk)
{
    // dm-crypt on a partition of the card's disk, LVM on that, md over it and
    // another disk: a system mount on any of them makes the card a system disk.
    struct Case {
        std::string target;
        unsigned minor;
        int status;
    } cases[] = {
        {"/", 0, FORMAT_ERROR_SYSTEM_DISK},
        {"/home", 1, FORMAT_ERROR_SYSTEM_DISK},
        {"/var", 2, FORMAT_ERROR_SYSTEM_DISK},
        {"/srv/data", 1, FORMAT_ERROR_UNMOUNT}, // no system mount: past the checks
    };
    for (const auto& c : cases) {
        DriveFixture other;
        other.AddDisk(diskName, major, minor, "usb", true);
        other.AddPartition(diskName, diskName + "p9", 259, 99);
        other.AddDisk("sdy", 8, 128, "pci", false);
        other.AddStackedDevice("dm-0", 253, 0, {diskName + "p9"});
        other.AddStackedDevice("dm-1", 253, 1, {"dm-0"});
        other.AddStackedDevice("md0", 9, 0, {"dm-1", "sdy"});
        const std::string root = other.AddMount("card", node, "vfat", major, minor);
        other.AddMount(c.target, c.target == "/var" ? "/dev/md0" : "/dev/mapper/gone", "ext4",
                       c.target == "/var" ? 9 : 253, c.target == "/var" ? 0 : c.minor);
        source = other.Source();
        log.clear();
        EXPECT_EQ(Format(root), c.status) << c.target;
    }
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Unmount..Error"}));
}

TEST_F(RefusalTest, AStackedDeviceIsNoCard)
{
    // The mount's device is a dm (or md) device over a removable disk, even
    // one that says removable itself.
    machine.AddDisk("sdz", 8, 240, "usb", true);
    machine.AddStackedDevice(diskName, major, minor, {"sdz"}, true);
    const std::string root = machine.AddMount("card", node, "vfat", major, minor);
    source = machine.Source();
    EXPECT_EQ(Format(root), FORMAT_ERROR_NOT_REMOVABLE);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Removable..Error"}));
}

TEST_F(RefusalTest, OneReadOfTheMountTableDecidesEverything)
{
    // The root shows a fixed disk in the first read and the card in every
    // later one: deciding "removable" from a later read would pass the
    // fixed disk on to the format.
    const auto nodes = SomeBlockDeviceNodes(2);
    if (nodes.size() < 2)
        GTEST_SKIP() << "fewer than two loop device nodes in /dev";
    struct stat fixedNode {};
    ASSERT_EQ(::stat(nodes[1].c_str(), &fixedNode), 0);
    const unsigned fixedMajor = ::major(fixedNode.st_rdev), fixedMinor = ::minor(fixedNode.st_rdev);
    machine.AddDisk(diskName, major, minor, "usb", true);
    machine.AddDisk(fs::path(nodes[1]).filename(), fixedMajor, fixedMinor, "pci", false);
    const std::string root = machine.AddMount("card", nodes[1], "vfat", fixedMajor, fixedMinor);
    const std::string fixedView = ReadTextFile(machine.MountTable());
    machine.RemoveMount(root);
    machine.AddMount("card", node, "vfat", major, minor);
    const std::string cardView = ReadTextFile(machine.MountTable());
    WriteTextFile(machine.MountTable(), fixedView);
    source = machine.Source();

    // The run detected what the first read shows: only the reads decide here.
    SwappedMountTable table(machine.MountTable(), cardView);
    EXPECT_EQ(Format(root, CardDisk{fixedMajor, fixedMinor, std::nullopt}), FORMAT_ERROR_NOT_REMOVABLE);
    EXPECT_EQ(log, (Lines{"pEnumerator->Next..OK", "Removable..Error"}));
    EXPECT_EQ(table.Reads(), 1);
}
