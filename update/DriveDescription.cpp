#include "update/DriveDescription.h"

#include "update/StatusTexts.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace {

// A sysfs attribute of the device that holds the disk: the disk's "device"
// link where the kernel makes one, else the folder two levels above the
// disk's (<device>/block/<disk>), which is where that link points.
std::string HolderAttribute(const BlockDevice& device, const char* name)
{
    std::string value = CDriveSource::ReadAttribute(device.diskSysfsPath + "/device/" + name);
    if (!value.empty())
        return value;
    std::error_code error;
    const std::filesystem::path disk = std::filesystem::canonical(device.diskSysfsPath, error);
    if (error)
        return {};
    return CDriveSource::ReadAttribute((disk.parent_path().parent_path() / name).string());
}

} // namespace

DriveDescription DescribeDrive(const CDriveSource& source, const std::string& root, const std::string& byLabelFolder)
{
    DriveDescription drive;
    drive.root = root;
    drive.label = VolumeLabelOf(source, root, byLabelFolder);
    drive.sizeBytes = source.VolumeBytes(root);
    const std::optional<MountEntry> mount = source.FindMount(root);
    if (!mount)
        return drive;
    const std::optional<BlockDevice> device = source.BlockDeviceOf(*mount);
    if (!device)
        return drive;
    drive.vendor = HolderAttribute(*device, "vendor");
    drive.model = HolderAttribute(*device, "model");
    // An SD or MMC card in a slot names itself ("SD32G"); its maker is only a number.
    if (drive.model.empty())
        drive.model = HolderAttribute(*device, "name");
    return drive;
}

std::string DriveDescriptionText(const DriveDescription& drive)
{
    std::vector<std::string> parts;
    if (!drive.label.empty())
        parts.push_back(drive.label);
    if (drive.sizeBytes > 0)
        parts.push_back(BytesText(drive.sizeBytes));
    std::string device = drive.vendor;
    if (!drive.model.empty())
        device += (device.empty() ? "" : " ") + drive.model;
    if (!device.empty())
        parts.push_back(device);
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? drive.root : text + " (" + drive.root + ")";
}
