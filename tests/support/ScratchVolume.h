#pragma once
// A small real volume in an image file on a loop device, mounted under a
// temporary folder: FAT32 through fusefat (the card as kernels without vfat
// mount it, fsname the device), or ext2/ext4 with the kernel's driver. Needs
// root and the tools; Unavailable() says why not. Unmounted and its loop
// device let go in the destructor, whatever the test did.
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

class ScratchVolume {
public:
    enum class Kind { Fat32, Ext2, Ext4 };

    // kernelCache keeps a FAT file's pages cached from one open to the next,
    // as a kernel file system does (fusefat otherwise drops them at open).
    ScratchVolume(Kind kind, unsigned sizeKiB, bool kernelCache = true);
    ~ScratchVolume();
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    // Empty when mounted, otherwise the reason.
    const std::string& Unavailable() const { return m_unavailable; }
    // The mount point, ending with '/'.
    std::string Root() const { return m_dir / "mnt/"; }
    std::string Image() const { return m_dir / "volume.img"; }
    // The loop device, "/dev/loopN".
    const std::string& Device() const { return m_device; }
    // The device's sysfs folder, "/sys/block/loopN".
    std::string SysfsFolder() const;

private:
    std::string Prepare(Kind kind, unsigned sizeKiB, bool kernelCache);
    std::string Mount(Kind kind, bool kernelCache);

    TempDir m_dir;
    std::string m_device;
    bool m_mounted = false;
    std::string m_unavailable;
};

// A block device's I/O counters from sysfs "stat".
struct DeviceCounters {
    unsigned long long sectorsWritten = 0; // 512-byte units
    unsigned long long flushes = 0;
};
DeviceCounters ReadDeviceCounters(const std::string& sysfsFolder);

// Overwrites bytes of the image where the file's content starts, behind the
// mounted file system's back. False when the content was not found.
bool OverwriteInImage(const std::string& image, const std::string& content, size_t offsetInFile,
                      const std::string& bytes);
