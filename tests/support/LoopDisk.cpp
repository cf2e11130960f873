/*
 * Binds an image to a free loop device through losetup and detaches it at the end; a failed setup
 * leaves m_device empty, and the destructor then detaches nothing.
 */
#include "support/LoopDisk.h"

#include "platform/Process.h"

#include <sys/stat.h>

LoopDisk::LoopDisk(const std::string& image, bool removable) : m_removable(removable)
{
    std::string device;
    if (!RunProcess({"losetup", "-f", "--show", image}, &device).Succeeded())
        return;
    m_device = device.substr(0, device.find('\n'));
    if (removable)
        m_mark = std::make_unique<RemovableMark>(m_device);
}

LoopDisk::~LoopDisk()
{
    // The mark lies over an attribute of this device, so it goes before the device does.
    m_mark.reset();
    if (!m_device.empty())
        RunProcessQuietly({"losetup", "-d", m_device});
}

dev_t LoopDisk::Number() const
{
    struct stat info {};
    return ::stat(m_device.c_str(), &info) == 0 ? info.st_rdev : 0;
}
