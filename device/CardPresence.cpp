#include "device/CardPresence.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// How long a pulled disk may take to leave sysfs once its reads and writes
// have started to go wrong (a tenth of a second in a test guest), with room
// to spare on a loaded machine, and how often to look.
constexpr std::chrono::milliseconds kRemovalSettle{2000};
constexpr std::chrono::milliseconds kRemovalLookEvery{50};

std::string BlockDeviceFolder(const CDriveSource& source, const std::optional<MountEntry>& mount)
{
    auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? device->sysfsPath : std::string();
}

bool IsRefusal(int error)
{
    return error == EACCES;
}

} // namespace

void CardPresence::Note(const CDriveSource& source, const std::string& root)
{
    m_source = source;
    m_root = root;
    struct stat info {};
    m_deviceId = ::stat(root.c_str(), &info) == 0 ? info.st_dev : 0;
    const auto mount = source.FindMount(root);
    m_mounted = mount.has_value();
    m_blockDevice = BlockDeviceFolder(source, mount);
}

bool CardPresence::StillThere() const
{
    struct stat info {};
    if (::stat(m_root.c_str(), &info) != 0) {
        // A refusal says nothing of the card: its mount and device do.
        if (!IsRefusal(errno) || !m_mounted)
            return false; // ENOENT, ENOTCONN (its driver gone), EIO, ...
    } else if (m_deviceId != 0 && info.st_dev != m_deviceId) {
        return false; // a bare mount point folder, or another volume
    }
    if (!m_mounted)
        return true;
    const auto mount = m_source.FindMount(m_root);
    if (!mount || !m_source.QueryVolume(m_root))
        return false; // unmounted, or its driver answers nothing
    // A disk pulled while the kernel keeps its mount leaves sysfs.
    return m_blockDevice.empty() || BlockDeviceFolder(m_source, mount) == m_blockDevice;
}

bool CardPresence::GoneAfterSettle() const
{
    if (!StillThere())
        return true;
    if (!m_mounted)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kRemovalSettle;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kRemovalLookEvery);
        if (!StillThere())
            return true;
    }
    return false;
}
