// A removable volume described as the user knows it: label, size, the
// device's vendor and model, and the mount point.
#include "update/DriveDescription.h"
#include "support/DriveFixture.h"

#include <gtest/gtest.h>

// Each case sets up a disk and its mount, then checks both the separate fields and the text joined
// from them, in which unknown parts are left out along with their commas.
TEST(DriveDescription, NamesTheLabelTheSizeAndTheDeviceWhereTheyAreKnown)
{
    struct Case {
        const char* name;
        const char* bus;
        const char* target; // UDisks names the mount point after the label
        std::vector<std::pair<const char*, const char*>> attributes;
        unsigned long long sectors;
        DriveDescription expected; // root filled in below
        const char* text;          // the root follows in brackets
    } cases[] = {
        {"a USB reader's card",
         "usb",
         "/media/alice/CAMERA",
         {{"vendor", "Generic "}, {"model", "STORAGE DEVICE  "}},
         15'523'840,
         {"", "CAMERA", 15'523'840ULL * 512, "Generic", "STORAGE DEVICE"},
         "CAMERA, 7.9 GB, Generic STORAGE DEVICE"},
        {"an SD card in a slot names itself",
         "mmc",
         "/media/alice/1A2B-3C4D",
         {{"type", "SD"}, {"name", "SD32G"}},
         2'097'152,
         {"", "", 2'097'152ULL * 512, "", "SD32G"},
         "1.1 GB, SD32G"},
        {"a device that says nothing", "usb", "/mnt/card", {}, 0, {"", "", 0, "", ""}, nullptr},
    };
    // All cases share this machine, so each disk gets its own name and minor number: 0, 16, then
    // 32.
    DriveFixture machine;
    unsigned minor = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = "fenrowdesc" + std::to_string(minor);
        machine.AddDisk(disk, 8, minor, c.bus, true, c.sectors);
        for (const auto& [name, value] : c.attributes)
            machine.SetBusDeviceAttribute(disk, name, value);
        const std::string root = machine.AddMount(c.target, "/dev/" + disk, "vfat", 8, minor);
        minor += 16;

        // The last argument names a folder this test does not create, so a label can only come
        // from the mount point.
        const DriveDescription drive = DescribeDrive(machine.Source(), root, machine.Dir() / "no by-label");
        EXPECT_EQ(drive.root, root);
        // "CAMERA" counts as a label, but "1A2B-3C4D", which has the form of a FAT volume ID, and
        // "card" directly under /mnt do not.
        EXPECT_EQ(drive.label, c.expected.label);
        // Sectors count 512 bytes each, and the text uses decimal units: 2,097,152 sectors are
        // 1,073,741,824 bytes, shown as 1.1 GB.
        EXPECT_EQ(drive.sizeBytes, c.expected.sizeBytes);
        // The attributes are padded with trailing blanks, as in "Generic ", which must be gone
        // here and in the model.
        EXPECT_EQ(drive.vendor, c.expected.vendor);
        EXPECT_EQ(drive.model, c.expected.model);
        // A null text stands for a drive of which nothing is known: the root then appears alone,
        // without brackets.
        EXPECT_EQ(DriveDescriptionText(drive), c.text == nullptr ? root : std::string(c.text) + " (" + root + ")");
    }
}

TEST(DriveDescription, AMountPointWithoutADeviceIsDescribedByItsRootAlone)
{
    DriveFixture machine;
    // No disk is added for device 250:1, so only the mount point's own name is left to describe
    // it.
    const std::string root = machine.AddMount("/media/alice/GONE", "/dev/nonexistent", "vfat", 250, 1);
    const DriveDescription drive = DescribeDrive(machine.Source(), root, machine.Dir() / "no by-label");
    EXPECT_EQ(drive.label, "GONE");
    EXPECT_TRUE(drive.vendor.empty());
    EXPECT_TRUE(drive.model.empty());
    EXPECT_EQ(DriveDescriptionText(drive), "GONE (" + root + ")");
    EXPECT_EQ(DriveDescriptionText(DriveDescription{"/media/x/", "", 0, "", ""}), "/media/x/");
}
