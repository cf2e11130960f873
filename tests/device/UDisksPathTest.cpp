// The format's UDisks path against a stand-in for the service on a private
// bus (tests/support/udisks-stand-in.py), whose answers each case sets: the
// service's own format must prove FAT32 with the table's clusters, and the
// service's volume at the card's root must be the card the detection found,
// removable by the helper's rule, or nothing is unmounted or formatted. The
// devices are real loop devices (nothing is written to them: the helper is
// a stand-in that only notes how it was called).
#include "support/DeviceTestSupport.h"
#include "support/LoopDisk.h"
#include "support/SeamScopes.h"
#include "support/Subprocess.h"

#include "device/CardIdentity.h"
#include "device/VolumeFormatter.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A loop device over a sparse image of 600 MiB: a size at which the service's
// own format is the table's (FAT32, 4 KiB clusters).
class SparseDisk {
public:
    explicit SparseDisk(bool removable)
    {
        WriteSparseFile(m_dir / "disk.img", 600 << 20);
        m_disk = std::make_unique<LoopDisk>(m_dir / "disk.img", removable);
    }

    bool Ready() const { return m_disk->Ready(); }
    const std::string& Device() const { return m_disk->Device(); }
    dev_t Number() const { return m_disk->Number(); }

private:
    TempDir m_dir;
    std::unique_ptr<LoopDisk> m_disk;
};

std::string WhyNoStandIn()
{
    if (::geteuid() != 0 || ::access("/dev/loop-control", F_OK) != 0)
        return "loop devices need root";
    if (FindProgram("dbus-daemon").empty())
        return "no dbus-daemon";
    if (RunProgram({"/usr/bin/python3", "-c", "import dbus, gi"}) != 0)
        return "python3-dbus or python3-gi is not installed";
    return {};
}

class UDisksPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = WhyNoStandIn();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!card.Ready() || !other.Ready())
            GTEST_SKIP() << "no loop devices could be made and marked";
        WriteTextFile(helperCalls, "");
        WriteTextFile(helper, "#!/bin/sh\necho \"$@\" >>'" + helperCalls + "'\n");
        ::chmod(helper.c_str(), 0755);
        ::mkdir((work / "card").c_str(), 0755);
        ::mkdir((work / "new").c_str(), 0755);
        Serve(card, "FAT32");
        service = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", SourcePath("tests/support/udisks-stand-in.py"), work / "settings.json", calls});
        const auto address = service->ReadLineWithin(std::chrono::seconds(30));
        ASSERT_TRUE(address && address->starts_with("unix:")) << "the stand-in did not start";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    }

    // The service's volume at the card's root: disk, with the new file
    // system's version as the service reports it after its format.
    // onUnmount: JSON of the files the service writes when it unmounts.
    void Serve(const SparseDisk& disk, const std::string& idVersion, std::uint64_t size = 600 << 20,
               const std::string& onUnmount = "[]")
    {
        WriteTextFile(work / "settings.json",
                      "{\"device\": \"" + disk.Device() + "\", \"number\": " + std::to_string(disk.Number()) +
                          ", \"size\": " + std::to_string(size) + ", \"mount_point\": \"" + work / "card" +
                          "\", \"new_mount_point\": \"" + work / "new" + "\", \"id_version\": \"" + idVersion +
                          "\", \"on_unmount\": " + onUnmount + "}\n");
        // The mount table shows the disk's vfat at the card's root, as
        // UDisks mounts it.
        WriteTextFile(work / "mountinfo", "500 30 " + std::to_string(::major(disk.Number())) + ":" +
                                              std::to_string(::minor(disk.Number())) + " / " + work / "card" +
                                              " rw,nosuid,nodev - vfat " + disk.Device() + " rw,uid=0\n");
    }

    struct Formatted {
        int status = 0;
        std::string log;
        std::string serviceCalls;
        std::string helperCalls;
    };
    Formatted Format(const std::optional<CardIdentity>& detected, const std::string& sysfsRoot = "/sys")
    {
        WriteTextFile(calls, "");
        WriteTextFile(helperCalls, "");
        CVolumeFormatter formatter;
        formatter.m_driveSource = CDriveSource(work / "mountinfo", sysfsRoot);
        formatter.m_strHelperProgram = helper;
        formatter.m_detectedCard = detected;
        Formatted result;
        formatter.m_log = [&result](const char* line) { result.log += std::string(line) + "\n"; };
        result.status = formatter.FormatVolume(work / "card/").status;
        result.serviceCalls = ReadTextFile(calls);
        result.helperCalls = ReadTextFile(helperCalls);
        return result;
    }

    SparseDisk card{true};
    SparseDisk other{false};
    TempDir work;
    std::string calls = work / "calls";
    std::string helper = work / "helper";
    std::string helperCalls = work / "helper.calls";
    std::unique_ptr<ChildProcess> service;
    SavedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS"}; // SetUp points it at the stand-in
};

} // namespace

// The service formats the card itself only when what it made is the
// table's: FAT32 with 4 KiB clusters here. It reports FAT16: the helper
// formats the card again; a format that is not FAT32 is never taken.
TEST_F(UDisksPathTest, TheServicesFormatCountsOnlyAsFat32WithTheTablesClusters)
{
    struct statvfs place {};
    ASSERT_EQ(::statvfs((work / "new").c_str(), &place), 0);
    if (place.f_bsize != 4096)
        GTEST_SKIP() << "the folder standing in for the new mount has blocks of " << place.f_bsize;
    const auto detected = CardIdentity::OfRoot(CDriveSource(work / "mountinfo"), work / "card/");
    ASSERT_TRUE(detected);

    const Formatted fat32 = Format(detected);
    EXPECT_EQ(fat32.status, 0) << fat32.log;
    EXPECT_TRUE(Contains(fat32.serviceCalls, "Format vfat")) << fat32.serviceCalls;
    EXPECT_TRUE(Contains(fat32.log, "FormatThroughUDisks..OK")) << fat32.log;
    EXPECT_EQ(fat32.helperCalls, "");

    Serve(card, "FAT16");
    const Formatted fat16 = Format(detected);
    EXPECT_EQ(fat16.status, 0) << fat16.log;
    EXPECT_TRUE(Contains(fat16.serviceCalls, "Format vfat")) << fat16.serviceCalls;
    EXPECT_FALSE(Contains(fat16.log, "FormatThroughUDisks..OK")) << fat16.log;
    EXPECT_TRUE(Contains(fat16.log, "FormatThroughUDisks..Mismatch")) << fat16.log;
    EXPECT_EQ(fat16.helperCalls, "--card " + std::to_string(::major(card.Number())) + ":" +
                                     std::to_string(::minor(card.Number())) + ":" +
                                     (detected->diskSequence ? std::to_string(*detected->diskSequence) : "none") +
                                     " --device " + card.Device() + "\n")
        << fat16.log;
}

// Minutes after the detection (the downloads), the service's volume at the
// card's root is another disk: a fixed one given the same label and mounted
// at the same place, or the card taken out and inserted again (a new disk
// sequence number), or no card at all by the helper's rule. Nothing is
// unmounted or formatted.
TEST_F(UDisksPathTest, OnlyTheCardDetectedIsUnmountedAndFormatted)
{
    const auto detected = CardIdentity::OfRoot(CDriveSource(work / "mountinfo"), work / "card/");
    ASSERT_TRUE(detected);
    CardIdentity reinserted = *detected;
    if (reinserted.diskSequence)
        ++*reinserted.diskSequence;
    struct Case {
        const char* what;
        const SparseDisk& served;
        std::optional<CardIdentity> detected;
        const char* why;
    } cases[] = {
        {"a fixed disk at the card's root", other, detected, "not the card detected (device "},
        {"the card inserted again", card, reinserted, "not the card detected (disk sequence number "},
        {"a fixed disk, nothing detected to compare", other, std::nullopt, "not a removable disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.detected && c.detected->number == detected->number && !detected->diskSequence) {
            GTEST_SKIP() << "this kernel gives no disk sequence numbers";
        }
        Serve(c.served, "FAT32");
        const Formatted refused = Format(c.detected);
        EXPECT_EQ(refused.status, FORMAT_ERROR_NOT_THE_CARD) << refused.log;
        EXPECT_TRUE(Contains(refused.log, "UDisksDevice..Error " + c.served.Device() + ": " + c.why)) << refused.log;
        EXPECT_FALSE(Contains(refused.serviceCalls, "Unmount")) << refused.serviceCalls;
        EXPECT_FALSE(Contains(refused.serviceCalls, "Format")) << refused.serviceCalls;
        EXPECT_EQ(refused.helperCalls, "");
    }
}

// The card that was unmounted is not what is there to format: another card
// inserted into the reader meanwhile (the disk's sequence number, in a sysfs
// of the test's own, changes as the service unmounts). Neither the service
// nor the helper formats it, and the card is mounted again.
TEST_F(UDisksPathTest, AnotherCardBetweenTheUnmountAndTheFormatIsNotFormatted)
{
    DriveFixture machine;
    const std::string name = fs::path(card.Device()).filename();
    machine.AddDisk(name, ::major(card.Number()), ::minor(card.Number()), "usb", true, (600ull << 20) / 512);
    machine.SetAttribute(name, "diskseq", "100");
    const auto disk = machine.Source().BlockDeviceByNumber(::major(card.Number()), ::minor(card.Number()));
    ASSERT_TRUE(disk);
    const auto detected = CardIdentity::OfRoot(CDriveSource(work / "mountinfo", machine.SysfsRoot()), work / "card/");
    ASSERT_TRUE(detected && detected->diskSequence == 100u);
    struct Case {
        const char* what;
        std::uint64_t size; // as the service reports it: its own format at 600 MiB, the helper's at 300
    } cases[] = {{"the service's format", 600 << 20}, {"the helper's format", 300 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.SetAttribute(name, "diskseq", "100");
        Serve(card, "FAT32", c.size, "[[\"" + disk->diskSysfsPath + "/diskseq\", \"101\"]]");
        const Formatted refused = Format(detected, machine.SysfsRoot());
        EXPECT_EQ(refused.status, FORMAT_ERROR_NOT_THE_CARD) << refused.log;
        EXPECT_TRUE(Contains(refused.log, "UDisksDevice..Error " + card.Device() +
                                              ": not the card detected (disk sequence number 101, detected 100)"))
            << refused.log;
        EXPECT_TRUE(Contains(refused.serviceCalls, "Unmount")) << refused.serviceCalls;
        EXPECT_FALSE(Contains(refused.serviceCalls, "Format")) << refused.serviceCalls;
        EXPECT_TRUE(Contains(refused.serviceCalls, "Mount\n")) << "not mounted again: " << refused.serviceCalls;
        EXPECT_EQ(refused.helperCalls, "");
    }
}

// A helper that another account could have changed is known before the
// service unmounts the card: nothing is unmounted, the helper never runs.
TEST_F(UDisksPathTest, AHelperThatIsNotRootsAloneIsRefusedBeforeTheUnmount)
{
    const auto detected = CardIdentity::OfRoot(CDriveSource(work / "mountinfo"), work / "card/");
    ASSERT_TRUE(detected);
    ASSERT_EQ(::chown(helper.c_str(), 4242, 4242), 0);
    Serve(card, "FAT32", 300 << 20); // a size the service's own format does not suit: the helper's
    const Formatted refused = Format(detected);
    EXPECT_EQ(refused.status, FORMAT_ERROR_UNSAFE_HELPER) << refused.log;
    EXPECT_TRUE(Contains(refused.log, "FormatHelper..Unsafe " + helper + ": " + helper + " belongs to uid 4242"))
        << refused.log;
    EXPECT_FALSE(Contains(refused.serviceCalls, "Unmount")) << refused.serviceCalls;
    EXPECT_EQ(refused.helperCalls, "");
}
