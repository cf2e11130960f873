#pragma once
// A fake machine for the drive source: a sysfs tree with disks on buses and a
// mount table whose mount points are real folders under a temporary folder.
#include "device/DriveSource.h"
#include "support/TempDir.h"

#include <string>

class DriveFixture {
public:
    DriveFixture();

    // A whole disk on a bus ("usb", "mmc", "memstick", "pci", "virtual").
    void AddDisk(const std::string& name, unsigned major, unsigned minor, const std::string& bus,
                 bool removableFlag, unsigned long long sectors = 2048 * 1024);
    // A partition that leaves the disk's first MiB free, by default.
    void AddPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                      unsigned long long sectors = 2048 * 1023);

    // Appends a mountinfo line. A relative target is made as a folder under
    // the fixture; the returned root ends with '/'.
    std::string AddMount(const std::string& target, const std::string& source, const std::string& fsType,
                         unsigned major, unsigned minor, const std::string& fsOptions = "rw",
                         const std::string& mountOptions = "rw,relatime");
    // Writes a sysfs attribute ("ro", ...) of a disk or partition added before.
    void SetAttribute(const std::string& device, const std::string& attribute, const std::string& value);
    // Rewrites the table without the mount at that root.
    void RemoveMount(const std::string& root);

    std::string SysfsRoot() const { return m_dir / "sys"; }
    std::string MountTable() const { return m_dir / "mountinfo"; }
    CDriveSource Source() const { return CDriveSource(MountTable(), SysfsRoot()); }
    const TempDir& Dir() const { return m_dir; }

private:
    std::string DiskFolder(const std::string& name) const;

    TempDir m_dir;
    int m_nextId = 20;
};

// Escapes a name as the kernel writes it in mountinfo (\040 for a space, ...).
std::string EscapeMountName(const std::string& name);
