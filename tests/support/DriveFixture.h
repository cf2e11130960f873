#pragma once
// A fake machine for the drive source: a sysfs tree with disks on buses and a
// mount table whose mount points are real folders under a temporary folder.
#include "blockdev/DriveSource.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

class DriveFixture {
public:
    DriveFixture();

    // A whole disk on a bus ("usb", "mmc", "memstick", "pci", "virtual").
    void AddDisk(const std::string& name, unsigned major, unsigned minor, const std::string& bus, bool removableFlag,
                 unsigned long long sectors = 2048 * 1024);
    // A partition that leaves the disk's first MiB free, by default.
    void AddPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                      unsigned long long sectors = 2048 * 1023);
    // Writes an attribute of the device on the bus that holds the disk (an
    // mmc card's "type": "SD" for a card in a slot, "MMC" for built-in eMMC).
    void SetBusDeviceAttribute(const std::string& disk, const std::string& name, const std::string& value);
    // A device stacked on others (dm-crypt, LVM, md): it lists them in its
    // slaves/, each lists it in its holders/, as the kernel shows it.
    void AddStackedDevice(const std::string& name, unsigned major, unsigned minor,
                          const std::vector<std::string>& lower, bool removableFlag = false);

    // Appends a mountinfo line. A relative target is made as a folder under
    // the fixture; the returned root ends with '/'.
    std::string AddMount(const std::string& target, const std::string& source, const std::string& fsType,
                         unsigned major, unsigned minor, const std::string& fsOptions = "rw",
                         const std::string& mountOptions = "rw,relatime");
    // Writes a sysfs attribute ("ro", ...) of a disk or partition added before.
    void SetAttribute(const std::string& device, const std::string& attribute, const std::string& value);
    // Rewrites the table without the mount at that root.
    void RemoveMount(const std::string& root);
    // Takes a disk and its partitions out of sysfs, as the kernel does once
    // it has taken a pulled disk away (its mounts stay in the table).
    void RemoveDisk(const std::string& name);

    std::string SysfsRoot() const { return m_dir / "sys"; }
    std::string MountTable() const { return m_dir / "mountinfo"; }
    CDriveSource Source() const { return CDriveSource(MountTable(), SysfsRoot()); }
    const TempDir& Dir() const { return m_dir; }

private:
    std::string DiskFolder(const std::string& name) const;
    // The folder of a disk, partition or stacked device.
    std::string DeviceFolder(const std::string& name) const;
    void LinkDeviceNumber(const std::string& folder, unsigned major, unsigned minor);

    TempDir m_dir;
    int m_nextId = 20;
};

// Block device nodes of this machine (loop devices') for a fake machine whose
// mount table must name real nodes; fewer when there are not that many.
std::vector<std::string> SomeBlockDeviceNodes(size_t count);

// Escapes a name as the kernel writes it in mountinfo (\040 for a space, ...).
std::string EscapeMountName(const std::string& name);
