/*
 * Makes a small file system in an image file, binds it to a loop device and mounts it; the free
 * functions read a device's counters and alter an image directly. Prepare() goes step by step and
 * returns the reason at the first failure, and an empty reason means mounted. The destructor goes
 * by m_mounted and m_device, so it undoes just the steps that were reached.
 */
#include "support/ScratchVolume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

DeviceCounters ReadDeviceCounters(const std::string& sysfsFolder)
{
    // Fields of "stat": reads (4), writes: ios, merges, sectors, ticks; in
    // flight, io ticks, queue time; discards (4); flushes: ios, ticks.
    std::ifstream stat(sysfsFolder + "/stat");
    // Counted from 0, the reads take 0 to 3, so sectors written is field 6 (4 + 2), and flushes
    // come at 15 after three more fields and four discards. A kernel that prints fewer fields
    // leaves the counter at 0.
    std::vector<unsigned long long> fields;
    for (unsigned long long value; stat >> value;)
        fields.push_back(value);
    DeviceCounters counters;
    if (fields.size() > 6)
        counters.sectorsWritten = fields[6];
    if (fields.size() > 15)
        counters.flushes = fields[15];
    return counters;
}

namespace {

bool HasProgram(const std::string& name)
{
    // The name goes into a shell command unquoted, so it must be a plain program name.
    return RunProgramQuietly({"sh", "-c", "command -v " + name}) == 0;
}

} // namespace

ScratchVolume::ScratchVolume(Kind kind, unsigned sizeKiB, bool kernelCache)
{
    m_unavailable = Prepare(kind, sizeKiB, kernelCache);
    m_mounted = m_unavailable.empty();
}

std::string ScratchVolume::Prepare(Kind kind, unsigned sizeKiB, bool kernelCache)
{
    if (::geteuid() != 0)
        return "mounting a volume image needs root";
    const bool fat = kind == Kind::Fat32;
    if (fat && ::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is not available";
    const std::string mkfs = fat ? "mkfs.fat" : kind == Kind::Ext2 ? "mkfs.ext2" : "mkfs.ext4";
    // The tools are looked up before anything is created, so a missing one leaves nothing to undo.
    for (const std::string& tool : {mkfs, std::string("losetup"), std::string(fat ? "fusefat" : "mount")}) {
        if (!HasProgram(tool))
            return tool + " is not installed";
    }
    ::mkdir(Root().c_str(), 0755);
    // ftruncate gives the file its size without writing data. The cast comes before the
    // multiplication because 4194304 KiB times 1024 is 2^32, which would wrap to 0 in 32 bits.
    int fd = ::open(Image().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sizeKiB) * 1024) != 0)
        return "cannot create the image";
    ::close(fd);
    // For the ext tools -F means to format even though the target is a regular file; for mkfs.fat
    // it takes the FAT size, 32.
    std::vector<std::string> format =
        fat ? std::vector<std::string>{mkfs, "-F", "32", Image()} : std::vector<std::string>{mkfs, "-q", "-F", Image()};
    if (RunProgramQuietly(format) != 0)
        return mkfs + " failed";
    std::string device = ProgramOutput({"losetup", "-f", "--show", Image()});
    while (!device.empty() && device.back() == '\n')
        device.pop_back();
    if (device.empty())
        return "no loop device for the image";
    // Kept before mounting, so that the destructor detaches the device even when Mount() fails.
    m_device = device;
    return Mount(kind, kernelCache);
}

std::string ScratchVolume::Mount(Kind kind, bool kernelCache)
{
    if (kind == Kind::Fat32) {
        std::string options = "rw+,fsname=" + m_device + (kernelCache ? ",kernel_cache" : "");
        if (RunProgramQuietly({"fusefat", "-o", options, m_device, Root()}) != 0)
            return "fusefat could not mount the loop device";
    } else if (RunProgramQuietly({"mount", m_device, Root()}) != 0) {
        return "the loop device could not be mounted";
    }
    return {};
}

std::string ScratchVolume::SysfsFolder() const
{
    return "/sys/block/" + m_device.substr(m_device.rfind('/') + 1);
}

ScratchVolume::~ScratchVolume()
{
    if (m_mounted) {
        std::string mountPoint = m_dir / "mnt";
        ::sync();
        // A plain unmount fails while a file there is still open; the lazy one then takes the
        // mount out of the tree at once and finishes when the last user is gone.
        if (::umount2(mountPoint.c_str(), 0) != 0)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    // While fusefat still holds the device this only marks it to go when
    // the driver lets go.
    if (!m_device.empty())
        RunProgramQuietly({"losetup", "-d", m_device});
}

bool OverwriteInImage(const std::string& image, const std::string& content, size_t offsetInFile,
                      const std::string& bytes)
{
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    ::fstat(fd, &info);
    std::string whole(static_cast<size_t>(info.st_size), '\0');
    bool done = ::pread(fd, whole.data(), whole.size(), 0) == static_cast<ssize_t>(whole.size());
    // At most the first 4096 bytes are searched for, and the first hit counts, so the content must
    // begin in a way nothing earlier in the image does. The offset is added to the hit, 81920 +
    // 100 giving 82020, so the file must lie in one piece up to there.
    size_t at = done ? whole.find(content.substr(0, 4096)) : std::string::npos;
    done = at != std::string::npos &&
           ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at + offsetInFile)) ==
               static_cast<ssize_t>(bytes.size()) &&
           ::fsync(fd) == 0;
    ::close(fd);
    return done;
}
