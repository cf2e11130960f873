// The label a card is named by in the question before a format.
#include "device/VolumeLabel.h"
#include "support/DriveFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct BootSector {
    unsigned char bytes[512] = {};

    // A FAT32 sector (no 16-bit FAT size) or a FAT12/16 one, with the
    // extended boot signature and the label's 11 bytes as given.
    BootSector(bool fat32, const char* label, bool signature = true, bool bootMark = true)
    {
        if (!fat32)
            bytes[22] = 9; // sectors per FAT
        const size_t extended = fat32 ? 66 : 38;
        bytes[extended] = signature ? 0x29 : 0;
        std::memcpy(bytes + extended + 5, label, 11);
        bytes[510] = bootMark ? 0x55 : 0;
        bytes[511] = bootMark ? 0xAA : 0;
    }
};

} // namespace

TEST(VolumeLabel, TheBootSectorsLabelIsReadWhereItsLayoutPutsIt)
{
    struct Case {
        const char* name;
        BootSector sector;
        const char* label;
    } cases[] = {
        {"FAT32", BootSector(true, "CAMERA     "), "CAMERA"},
        {"FAT16", BootSector(false, "HOLIDAY 24 "), "HOLIDAY 24"},
        {"no label", BootSector(true, "NO NAME    "), ""},
        {"blank", BootSector(true, "           "), ""},
        {"no extended boot record", BootSector(true, "CAMERA     ", false), ""},
        {"no boot sector", BootSector(true, "CAMERA     ", true, false), ""},
        {"control characters", BootSector(true, "CAM\x01RA     "), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FatBootSectorLabel(c.sector.bytes), c.label);
    }
}

TEST(VolumeLabel, UdevsEscapesAreDecoded)
{
    EXPECT_EQ(DecodeUdevName("My\\x20Card"), "My Card");
    EXPECT_EQ(DecodeUdevName("\\xe7\\x85\\xa7\\xe7\\x89\\x87"), "照片");
    EXPECT_EQ(DecodeUdevName("PLAIN"), "PLAIN");
    EXPECT_EQ(DecodeUdevName("half\\x2"), "half\\x2");
    EXPECT_EQ(DecodeUdevName("not\\xzz"), "not\\xzz");
}

// Without a device to look at, a mount point that UDisks named after the label.
TEST(VolumeLabel, AMountPointNamedByUDisksGivesTheLabel)
{
    DriveFixture machine;
    struct Case {
        std::string target;
        std::string label;
    } cases[] = {
        {"/media/alice/CAMERA", "CAMERA"},
        {"/run/media/bob/My Card", "My Card"},
        {"/media/alice/1A2B-3C4D", ""}, // no label: UDisks names it by its serial
        {"/mnt/card", ""},
        {"/media/CARD", ""},
    };
    unsigned minor = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string root = machine.AddMount(c.target, "/dev/nonexistent", "vfat", 8, minor++);
        EXPECT_EQ(VolumeLabelOf(machine.Source(), root, machine.Dir() / "no by-label"), c.label);
    }
}

// udev's link to the card's device names it, before anything else.
TEST(VolumeLabel, TheByLabelLinkToTheVolumesDeviceGivesTheLabel)
{
    const auto nodes = SomeBlockDeviceNodes(2);
    if (nodes.size() < 2)
        GTEST_SKIP() << "fewer than two loop device nodes in /dev";
    DriveFixture machine;
    const std::string root =
        machine.AddMount("/media/alice/MOUNTNAME", nodes[0], "fuse.fusefat", 0, 70, "rw,user_id=0,group_id=0");
    TempDir byLabel;
    std::filesystem::create_symlink(nodes[1], byLabel / "OTHER\\x20CARD");
    // (The loop device may hold another test's labelled card: only the link is known here.)
    EXPECT_NE(VolumeLabelOf(machine.Source(), root, byLabel.Path()), "OTHER CARD") << "another device's link";
    std::filesystem::create_symlink(nodes[0], byLabel / "HOLIDAY\\x202024");
    EXPECT_EQ(VolumeLabelOf(machine.Source(), root, byLabel.Path()), "HOLIDAY 2024");
}
