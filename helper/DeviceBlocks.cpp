/*
 * Carries the capacity probe's block reads and writes to the device through the one descriptor the
 * constructor opens, each transfer naming its own offset and answering 0 or an errno.
 */
#include "helper/DeviceBlocks.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

// m_device must stay declared before m_openError: members initialise in that order, and errno is
// read from the open.
DeviceBlocks::DeviceBlocks(const std::string& path)
    : m_device(::open(path.c_str(), O_RDWR | O_DIRECT | O_EXCL | O_CLOEXEC)), m_openError(m_device.IsOpen() ? 0 : errno)
{
}

std::uint64_t DeviceBlocks::Size() const
{
    std::uint64_t bytes = 0;
    return m_device.IsOpen() && ::ioctl(m_device.Get(), BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
}

bool DeviceBlocks::ReadOnly() const
{
    int readOnly = 0;
    return m_device.IsOpen() && ::ioctl(m_device.Get(), BLKROGET, &readOnly) == 0 && readOnly != 0;
}

int DeviceBlocks::Read(std::uint64_t offset, char* block)
{
    // O_DIRECT generally needs buffer and offset aligned to the device's logical block size, so
    // callers pass an aligned block.
    const ssize_t got = ::pread(m_device.Get(), block, CapacityProbe::kBlock, static_cast<off_t>(offset));
    if (got == static_cast<ssize_t>(CapacityProbe::kBlock))
        return 0;
    return got < 0 ? errno : EIO; // a short read past what the device claims
}

int DeviceBlocks::Write(std::uint64_t offset, const char* block)
{
    const ssize_t put = ::pwrite(m_device.Get(), block, CapacityProbe::kBlock, static_cast<off_t>(offset));
    if (put == static_cast<ssize_t>(CapacityProbe::kBlock))
        return 0;
    // A short write sets no errno, so it is reported as EIO.
    return put < 0 ? errno : EIO;
}

int DeviceBlocks::Flush()
{
    // For a block device fsync also has the disk write out its own cache.
    return ::fsync(m_device.Get()) == 0 ? 0 : errno;
}
