/*
 * Reads a disk's sequence number, by ioctl from an open descriptor or as text from sysfs, and
 * turns failures into nullopt.
 */
#include "blockdev/DiskSequence.h"

#include "blockdev/DriveSource.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

std::optional<std::uint64_t> DiskSequenceOf(int fd)
{
    std::uint64_t sequence = 0;
    if (fd < 0 || ::ioctl(fd, BLKGETDISKSEQ, &sequence) != 0 || sequence == 0)
        return std::nullopt;
    return sequence;
}

std::optional<std::uint64_t> SysfsDiskSequence(const std::string& diskSysfsPath)
{
    const std::string text = CDriveSource::ReadAttribute(diskSysfsPath + "/diskseq");
    // Nineteen digits stay below 2^64, so stoull cannot overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}
