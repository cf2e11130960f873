#include "device/VolumeLabel.h"

#include "platform/FileDescriptor.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device number of the block device behind the mount at root; 0 when
// there is none that can be trusted (see CDriveSource::DeviceNodeOf).
dev_t VolumeDeviceOf(const std::optional<MountEntry>& mount, std::string& node)
{
    if (!mount)
        return 0;
    node = CDriveSource::DeviceNodeOf(*mount);
    struct stat info {};
    if (node.empty() || ::stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return 0;
    return info.st_rdev;
}

std::string LabelFromLinks(dev_t device, const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return {};
    std::string label;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name == "." || name == ".." || ::stat((folder + '/').append(name).c_str(), &info) != 0)
            continue;
        if (S_ISBLK(info.st_mode) && info.st_rdev == device) {
            label = DecodeUdevName(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// Reads the first sector only: nothing is written, nothing else is looked at.
std::string LabelFromBootSector(const std::string& node)
{
    FileDescriptor device(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char sector[512];
    if (!device.IsOpen() || ::pread(device.Get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector))
        return {};
    return FatBootSectorLabel(sector);
}

// UDisks mounts a volume at /media/USER/NAME (or /run/media/USER/NAME), NAME
// its label, or its serial number when it has none.
std::string LabelFromMountPoint(const std::string& target)
{
    static const std::regex udisksPlace("^(/run)?/media/[^/]+/([^/]+)$");
    static const std::regex fatSerial("^[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}$");
    std::smatch match;
    if (!std::regex_match(target, match, udisksPlace) || std::regex_match(match[2].str(), fatSerial))
        return {};
    return match[2].str();
}

std::string TrimBlanks(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace

std::string FatBootSectorLabel(const unsigned char (&sector)[512])
{
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return {};
    // FAT32 has no 16-bit FAT size; its extended fields start 28 bytes later.
    const bool fat32 = sector[22] == 0 && sector[23] == 0;
    const size_t signature = fat32 ? 66 : 38;
    if (sector[signature] != 0x29)
        return {}; // no extended boot record: no label field
    std::string label = TrimBlanks(std::string(reinterpret_cast<const char*>(sector) + signature + 5, 11));
    for (char c : label) {
        if (static_cast<unsigned char>(c) < 0x20)
            return {};
    }
    return label == "NO NAME" ? std::string() : label;
}

std::string DecodeUdevName(const std::string& name)
{
    std::string decoded;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(name[i + 2]) &&
            std::isxdigit(name[i + 3])) {
            decoded += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            decoded += name[i];
        }
    }
    return decoded;
}

std::string VolumeLabelOf(const CDriveSource& source, const std::string& root, const std::string& byLabelFolder)
{
    const auto mount = source.FindMount(root);
    std::string node;
    if (const dev_t device = VolumeDeviceOf(mount, node); device != 0) {
        if (std::string label = LabelFromLinks(device, byLabelFolder); !label.empty())
            return label;
        if (std::string label = LabelFromBootSector(node); !label.empty())
            return label;
    }
    return mount ? LabelFromMountPoint(mount->target) : std::string();
}
