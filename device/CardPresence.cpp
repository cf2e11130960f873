#include "device/CardPresence.h"

#include <sys/stat.h>

namespace {

std::string BlockDeviceFolder(const CDriveSource& source, const std::optional<MountEntry>& mount)
{
    auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? device->sysfsPath : std::string();
}

} // namespace

void CCardPresence::Note(const CDriveSource& source, const std::string& root)
{
    m_source = source;
    m_root = root;
    struct stat info {};
    m_deviceId = ::stat(root.c_str(), &info) == 0 ? info.st_dev : 0;
    const auto mount = source.FindMount(root);
    m_mounted = mount.has_value();
    m_blockDevice = BlockDeviceFolder(source, mount);
}

bool CCardPresence::StillThere() const
{
    struct stat info {};
    if (::stat(m_root.c_str(), &info) != 0 || info.st_dev != m_deviceId)
        return false; // a bare mount point folder, or another volume
    if (!m_mounted)
        return true;
    const auto mount = m_source.FindMount(m_root);
    if (!mount || !m_source.QueryVolume(m_root))
        return false; // unmounted, or its driver answers nothing
    // A disk pulled while the kernel keeps its mount leaves sysfs.
    return m_blockDevice.empty() || BlockDeviceFolder(m_source, mount) == m_blockDevice;
}
