// The card's flush and cache drop on real volumes on loop devices, as root
// and as a user who cannot open the device node.
#include "support/AsNobody.h"
#include "support/LoopDisk.h"
#include "support/ScratchVolume.h"
#include "support/TempDir.h"

#include "device/CardMedium.h"
#include "device/VolumeFormatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes a file through the volume's cache, without flushing it.
bool WriteUnflushed(const std::string& path, size_t length)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string content(length, 'd');
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

size_t LongestRunOf(const std::string& bytes, char byte)
{
    size_t longest = 0;
    size_t run = 0;
    for (char c : bytes) {
        run = c == byte ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

TEST(CardMedium, RootsWithoutADeviceNeedOnlyTheirFileSystem)
{
    std::vector<std::string> lines;
    CardLog log = [&](const char* line) { lines.push_back(line); };
    EXPECT_EQ(FlushCardToMedium(CDriveSource(), "/nonexistent-card-root/", log), ENOENT);
    EXPECT_EQ(FlushCardToMedium(CDriveSource(), "/proc/", log), 0);
    DropCardDeviceCache(CDriveSource(), "/proc/", log, ElevationProgram());
    EXPECT_TRUE(lines.empty());
}

TEST(CardMedium, FlushesTheCardsDeviceNotAFolderBelowItsRoot)
{
    ScratchVolume card(ScratchVolume::Kind::Fat32, 40 * 1024, /*kernelCache=*/false);
    if (!card.Unavailable().empty())
        GTEST_SKIP() << card.Unavailable();
    ASSERT_EQ(::mkdir((card.Root() + "sub").c_str(), 0755), 0);
    const DeviceCounters before = ReadDeviceCounters(card.SysfsFolder());
    ASSERT_TRUE(WriteUnflushed(card.Root() + "sub/data.bin", 1 << 20));
    // No mount point, as where a pulled card left its bare folder: the file
    // system's flush only, which on a FUSE mount does not reach the device.
    EXPECT_EQ(FlushCardToMedium(CDriveSource(), card.Root() + "sub/", {}), 0);
    // No flush request reached the device (the kernel's own writeback may
    // write the data meanwhile, but never asks the device to flush).
    const DeviceCounters folderFlushed = ReadDeviceCounters(card.SysfsFolder());
    EXPECT_EQ(folderFlushed.flushes, before.flushes);

    EXPECT_EQ(FlushCardToMedium(CDriveSource(), card.Root(), {}), 0);
    const DeviceCounters flushed = ReadDeviceCounters(card.SysfsFolder());
    EXPECT_GT(flushed.flushes, folderFlushed.flushes);
    EXPECT_GE((flushed.sectorsWritten - before.sectorsWritten) * 512, 1u << 20);
    // The loop device's image is the medium: the file's bytes are there.
    EXPECT_GE(LongestRunOf(ReadTextFile(card.Image()), 'd'), size_t{1} << 20) << "the file was still in memory";
}

// A user who may not open the device node still gets the data onto the
// device (sync(2) writes every device's cache); the drop is skipped. Both
// are logged. A kernel file system here: a FUSE mount of root's is closed
// to other users.
TEST(CardMedium, WithoutRightsOnTheDeviceFallsBackAndSaysSo)
{
    ScratchVolume card(ScratchVolume::Kind::Ext4, 16 * 1024);
    if (!card.Unavailable().empty())
        GTEST_SKIP() << card.Unavailable();
    const std::string mountFolder = card.Root().substr(0, card.Root().size() - 1);
    ASSERT_EQ(::chmod(mountFolder.substr(0, mountFolder.rfind('/')).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(card.Root().c_str(), 0777), 0);
    ASSERT_NE(::access(card.Device().c_str(), F_OK), -1);

    const DeviceCounters before = ReadDeviceCounters(card.SysfsFolder());
    int status = AsNobody([&] {
        std::string logged;
        CardLog log = [&](const char* line) { logged += std::string(line) + "\n"; };
        if (!WriteUnflushed(card.Root() + "data.bin", 1 << 20) ||
            FlushCardToMedium(CDriveSource(), card.Root(), log) != 0)
            return 1;
        DropCardDeviceCache(CDriveSource(), card.Root(), log, ElevationProgram());
        const bool said = logged.find("FlushDevice..NoAccess " + card.Device()) != std::string::npos &&
                          logged.find("DropDeviceCache..Error " + card.Device()) != std::string::npos;
        return said ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "100: no user to be; 1: the write or the flush failed; 2: not logged";
    EXPECT_GE((ReadDeviceCounters(card.SysfsFolder()).sectorsWritten - before.sectorsWritten) * 512, 1u << 20);
}

// Any user may mount a FUSE file system and name any device as its source:
// such a mount is not the card's device, and nothing is flushed on its word;
// root's own FUSE mount of the card (fusefat's fsname=) is.
TEST(CardMedium, OnlyAMountTheDeviceRuleTrustsHasItsDeviceFlushed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    // A device with no file system mounted from it: a sync(2) of another
    // test meanwhile flushes mounted file systems' devices, never this one.
    const TempDir place;
    {
        std::ofstream image(place / "card.img");
        image.seekp((4 << 20) - 1);
        image.put('\0');
    }
    const LoopDisk card(place / "card.img", /*removable=*/false);
    ASSERT_TRUE(card.Ready());
    const std::string sysfs = "/sys/block/" + card.Device().substr(card.Device().rfind('/') + 1);
    const std::string root = place / "card/";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string options;
        bool flushed;
    } cases[] = {
        {"a user's FUSE mount naming the device", "rw,user_id=1000,group_id=1000", false},
        {"root's FUSE mount of the device", "rw,user_id=0,group_id=0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = place / "mountinfo";
        WriteTextFile(table, "400 30 0:77 / " + root.substr(0, root.size() - 1) + " rw,nosuid,nodev - fuse " +
                                 card.Device() + " " + c.options + "\n");
        const CDriveSource source(table);
        std::vector<std::string> lines;
        const CardLog log = [&](const char* line) { lines.push_back(line); };
        const DeviceCounters before = ReadDeviceCounters(sysfs);
        EXPECT_EQ(FlushCardToMedium(source, root, log), 0);
        DropCardDeviceCache(source, root, log, ElevationProgram());
        EXPECT_EQ(ReadDeviceCounters(sysfs).flushes > before.flushes, c.flushed);
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
}
