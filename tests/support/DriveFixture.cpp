/*
 * Writes a small sysfs tree and a mountinfo file that a CDriveSource can read in place of the
 * kernel's. Disks come first: partitions, stacked devices and attributes find their device by
 * searching the devices folder for its name, and that search throws while no device has been
 * added. Mounts and devices are joined only by their major:minor number, which LinkDeviceNumber()
 * publishes under dev/block. AddMount() does not check that number, so a mount can name a device
 * that is absent or already removed.
 */
#include "support/DriveFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

std::vector<std::string> SomeBlockDeviceNodes(size_t count)
{
    std::vector<std::string> nodes;
    // Gaps in the numbering are skipped: with only loop0 and loop2 present, a count of 2 gives
    // both.
    for (int n = 0; n < 16 && nodes.size() < count; ++n) {
        const std::string node = "/dev/loop" + std::to_string(n);
        struct stat info {};
        if (::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
            nodes.push_back(node);
    }
    return nodes;
}

// Writes each separator as a backslash and three octal digits, so a space (32) becomes \040. The
// backslash is escaped too, as \134; otherwise a name that really contains "\040" would read back
// as a space.
std::string EscapeMountName(const std::string& name)
{
    std::string escaped;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

DriveFixture::DriveFixture()
{
    fs::create_directories(SysfsRoot() + "/dev/block");
    fs::create_directories(SysfsRoot() + "/bus");
    // The table exists from the start, so a source without mounts reads an empty file and not a
    // missing one.
    WriteTextFile(MountTable(), "");
}

// The parent folder "block" tells a disk from its partitions, whose parent is the disk. Stacked
// devices lie in virtual/block and match as well. An unknown name gives an empty string.
std::string DriveFixture::DiskFolder(const std::string& name) const
{
    for (const auto& entry : fs::recursive_directory_iterator(SysfsRoot() + "/devices")) {
        if (entry.is_directory() && entry.path().filename() == name && entry.path().parent_path().filename() == "block")
            return entry.path().string();
    }
    return {};
}

// Lays out devices/host-NAME/block/NAME with the attributes inside. Each name can be added once:
// the second time, creating the subsystem link throws because it exists.
void DriveFixture::AddDisk(const std::string& name, unsigned major, unsigned minor, const std::string& bus,
                           bool removableFlag, unsigned long long sectors)
{
    const std::string sys = SysfsRoot();
    fs::path controller = fs::path(sys) / "devices" / ("host-" + name);
    fs::create_directories(controller);
    fs::create_directories(fs::path(sys) / "bus" / bus);
    // The target is resolved from the folder holding the link: from devices/host-sda two steps up
    // reach the sysfs root, then bus/usb. The link's last part names the bus.
    fs::create_directory_symlink("../../bus/" + bus, controller / "subsystem");
    fs::path disk = controller / "block" / name;
    fs::create_directories(disk / "queue");
    WriteTextFile((disk / "removable").string(), removableFlag ? "1\n" : "0\n");
    WriteTextFile((disk / "size").string(), std::to_string(sectors) + "\n");
    WriteTextFile((disk / "queue" / "logical_block_size").string(), "512\n");
    LinkDeviceNumber(disk.string(), major, minor);
}

// Finds partitions too, unlike DiskFolder(), by asking for a "dev" file. Links are passed over
// because those in holders/ and slaves/ bear device names: slaves/sda1 would otherwise match
// before or instead of the partition's real folder.
std::string DriveFixture::DeviceFolder(const std::string& name) const
{
    for (const auto& entry : fs::recursive_directory_iterator(SysfsRoot() + "/devices")) {
        if (entry.is_directory() && !entry.is_symlink() && entry.path().filename() == name &&
            fs::exists(entry.path() / "dev"))
            return entry.path().string();
    }
    return {};
}

// Publishes a device both ways: its folder holds the number, and dev/block/8:1 links back to the
// folder by a relative path such as ../../devices/host-sda/block/sda/sda1. A number already in use
// makes the link's creation throw.
void DriveFixture::LinkDeviceNumber(const std::string& folder, unsigned major, unsigned minor)
{
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    WriteTextFile(folder + "/dev", number + "\n");
    fs::path relative = fs::relative(folder, fs::path(SysfsRoot()) / "dev" / "block");
    fs::create_directory_symlink(relative, fs::path(SysfsRoot()) / "dev" / "block" / number);
}

// For sda, two steps up from devices/host-sda/block/sda lead to devices/host-sda, the folder that
// stands for the device on the bus.
void DriveFixture::SetBusDeviceAttribute(const std::string& disk, const std::string& name, const std::string& value)
{
    // <bus device>/block/<disk>
    WriteTextFile((fs::path(DiskFolder(disk)).parent_path().parent_path() / name).string(), value + "\n");
}

// The lower devices must have been added before, since each is looked up by name. For dm-0 on sda1
// this makes sda1/holders/dm-0 and dm-0/slaves/sda1, each pointing at the other device's folder.
void DriveFixture::AddStackedDevice(const std::string& name, unsigned major, unsigned minor,
                                    const std::vector<std::string>& lower, bool removableFlag)
{
    const fs::path device = fs::path(SysfsRoot()) / "devices" / "virtual" / "block" / name;
    fs::create_directories(device / "slaves");
    fs::create_directories(device / "holders");
    fs::create_directories(device / "queue");
    WriteTextFile((device / "removable").string(), removableFlag ? "1\n" : "0\n");
    WriteTextFile((device / "size").string(), "2048\n");
    WriteTextFile((device / "queue" / "logical_block_size").string(), "512\n");
    for (const auto& below : lower) {
        const fs::path folder = DeviceFolder(below);
        // AddDisk() and AddPartition() make no holders folder, so it is created here before a link
        // goes into it.
        fs::create_directories(folder / "holders");
        fs::create_directory_symlink(fs::relative(device, folder / "holders"), folder / "holders" / name);
        fs::create_directory_symlink(fs::relative(folder, device / "slaves"), device / "slaves" / below);
    }
    LinkDeviceNumber(device.string(), major, minor);
}

void DriveFixture::AddPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                                unsigned long long sectors)
{
    fs::path diskDir = DiskFolder(disk);
    // The partition's folder lies inside the disk's, so RemoveDisk() finds its number and deletes
    // it along with the disk.
    fs::path part = diskDir / name;
    fs::create_directories(part);
    WriteTextFile((part / "partition").string(), "1\n");
    WriteTextFile((part / "size").string(), std::to_string(sectors) + "\n");
    LinkDeviceNumber(part.string(), major, minor);
}

std::string DriveFixture::AddMount(const std::string& target, const std::string& source, const std::string& fsType,
                                   unsigned major, unsigned minor, const std::string& fsOptions,
                                   const std::string& mountOptions)
{
    std::string mountPoint = target;
    // An absolute target goes into the table as it stands and no folder is made for it.
    if (mountPoint.empty() || mountPoint.front() != '/') {
        mountPoint = m_dir / ("mnt/" + target);
        fs::create_directories(mountPoint);
    }
    std::ostringstream line;
    // Gives a line such as "20 1 8:1 / /tmp/x/mnt/card rw,relatime shared:1 - vfat /dev/sda1 rw".
    // The lone dash ends the optional fields; type, source and the filesystem's options follow it.
    line << m_nextId++ << " 1 " << major << ":" << minor << " / " << EscapeMountName(mountPoint) << " " << mountOptions
         << " shared:1 - " << fsType << " " << EscapeMountName(source) << " " << fsOptions << "\n";
    std::ofstream(MountTable(), std::ios::app) << line.str();
    return mountPoint == "/" ? mountPoint : mountPoint + "/";
}

void DriveFixture::SetAttribute(const std::string& device, const std::string& attribute, const std::string& value)
{
    for (const auto& entry : fs::recursive_directory_iterator(SysfsRoot() + "/devices")) {
        // A link in holders/ or slaves/ may match here, but it leads to the same device's folder,
        // so the attribute lands in the right place.
        if (entry.is_directory() && entry.path().filename() == device && fs::exists(entry.path() / "dev")) {
            WriteTextFile((entry.path() / attribute).string(), value + "\n");
            return;
        }
    }
    ADD_FAILURE() << "no device " << device << " in the fixture";
}

void DriveFixture::RemoveMount(const std::string& root)
{
    // Takes off the slash that AddMount() added, but keeps "/" itself, which would otherwise
    // become empty.
    std::string target = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    std::istringstream table(ReadTextFile(MountTable()));
    std::string kept, line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, number, mountRoot, mountPoint;
        fields >> id >> parent >> number >> mountRoot >> mountPoint;
        // Compared in escaped form, as the table holds it; escaping also keeps a mount point with
        // spaces in one field. Every line for that mount point is dropped, not just the last.
        if (mountPoint != EscapeMountName(target))
            kept += line + "\n";
    }
    WriteTextFile(MountTable(), kept);
}

void DriveFixture::RemoveDisk(const std::string& name)
{
    const fs::path disk = DiskFolder(name);
    // Ends only this function; the calling test goes on with the failure recorded.
    ASSERT_FALSE(disk.empty()) << "no disk " << name << " in the fixture";
    // The device numbers first: from then on they lead nowhere.
    for (const auto& entry : fs::recursive_directory_iterator(disk)) {
        // Covers the disk's own number and those of its partitions. They are read before the
        // folders are deleted, because afterwards nothing would tell which links to remove.
        if (entry.path().filename() == "dev" && entry.is_regular_file()) {
            std::string number = ReadTextFile(entry.path().string());
            // The file ends in a newline that the link's name lacks: "8:1\n" is cut to "8:1".
            number.erase(number.find_last_not_of('\n') + 1);
            fs::remove(fs::path(SysfsRoot()) / "dev" / "block" / number);
        }
    }
    fs::remove_all(disk);
}
