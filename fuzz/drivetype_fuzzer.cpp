// Builds a small sysfs tree and one mount line from the input and asks the
// drive source for the mount's drive type: no crash, no hang, a known type.
// The tree holds folders, attribute files and symbolic links (also loops and
// links that leave the tree) made of names that sysfs uses.
#include "blockdev/DriveSource.h"

#include "fuzz/FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kNames[] = {"devices",   "block",     "bus",       "usb",     "mmc",       "memstick", "pci",
                                  "host0",     "sda",       "sda1",      "mmcblk0", "mmcblk0p1", "sr0",      "zram0",
                                  "subsystem", "removable", "partition", "dev",     "0:0",       "1:1"};
constexpr const char* kFsTypes[] = {"vfat",  "ext4", "exfat", "iso9660",    "udf",  "tmpfs",
                                    "ramfs", "nfs4", "cifs",  "fuse.sshfs", "proc", "fuseblk"};
constexpr const char* kAttributes[] = {"removable", "partition", "dev", "size"};

class TreeBuilder {
public:
    TreeBuilder(FuzzedDataProvider& input, fs::path root) : m_input(input), m_root(std::move(root)) {}

    // A path of one to four names below the root.
    fs::path Path()
    {
        fs::path path;
        int depth = m_input.ConsumeIntegralInRange(1, 4);
        for (int i = 0; i < depth; ++i)
            path /= m_input.PickValueInArray(kNames);
        return path;
    }

    // A link target: relative names, possibly climbing with "..".
    fs::path LinkTarget()
    {
        fs::path target;
        int ups = m_input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < ups; ++i)
            target /= "..";
        return target / Path();
    }

    // Creating through a link could touch files outside the tree.
    bool StaysInTree(const fs::path& relative) const
    {
        fs::path at = m_root;
        for (const auto& name : relative.parent_path()) {
            at /= name;
            if (fs::is_symlink(at))
                return false;
        }
        return true;
    }

    // The folder that will hold the new entry, made when it stays in the tree.
    bool PrepareParent(const fs::path& relative) const
    {
        std::error_code error;
        if (!StaysInTree(relative))
            return false;
        fs::create_directories((m_root / relative).parent_path(), error);
        return !error;
    }

    void Step()
    {
        std::error_code error;
        switch (m_input.ConsumeIntegralInRange(0, 3)) {
        case 0:
        {
            fs::path path = Path();
            if (PrepareParent(path / "x"))
                fs::create_directory(m_root / path, error);
            break;
        }
        case 1:
        {
            fs::path path = Path() / m_input.PickValueInArray(kAttributes);
            std::string content = m_input.ConsumeRandomLengthString(12);
            if (PrepareParent(path) && !fs::is_symlink(m_root / path))
                std::ofstream(m_root / path) << content;
            break;
        }
        case 2:
        {
            fs::path path = Path();
            fs::path target = LinkTarget();
            if (PrepareParent(path))
                fs::create_symlink(target, m_root / path, error);
            break;
        }
        default:
        {
            unsigned major = m_input.ConsumeIntegralInRange(0u, 2u);
            unsigned minor = m_input.ConsumeIntegralInRange(0u, 2u);
            fs::path link = m_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
            fs::create_symlink(fs::path("../..") / Path(), link, error);
            break;
        }
        }
    }

private:
    FuzzedDataProvider& m_input;
    fs::path m_root;
};

// A mount-table field: no blanks, escapes or slashes.
std::string Token(FuzzedDataProvider& input, std::size_t maxLength)
{
    std::string name = input.ConsumeRandomLengthString(maxLength);
    for (char& c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\' || c == '/' || c == '\0')
            c = '_';
    }
    return name.empty() ? "none" : name;
}

// The mount's source: a block device node when root may make one, a path to
// nothing, or a name.
std::string MountSource(FuzzedDataProvider& input, const fs::path& work)
{
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
    {
        fs::path node = work / "node";
        dev_t number = makedev(input.ConsumeIntegralInRange(0u, 2u), input.ConsumeIntegralInRange(0u, 2u));
        if (::mknod(node.c_str(), S_IFBLK | 0600, number) == 0)
            return node.string();
        return (work / "missing").string();
    }
    case 1:
        return (work / "missing").string();
    default:
        return Token(input, 16);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const fs::path work = FuzzWorkFolder() / "machine";
    const fs::path sys = work / "sys";
    std::error_code error;
    fs::remove_all(work, error);
    fs::create_directories(sys / "dev" / "block");

    const unsigned major = input.ConsumeIntegralInRange(0u, 2u);
    const unsigned minor = input.ConsumeIntegralInRange(0u, 2u);
    const std::string fsType = input.ConsumeBool() ? std::string(input.PickValueInArray(kFsTypes)) : Token(input, 10);
    const std::string source = MountSource(input, work);
    TreeBuilder tree(input, sys);
    for (int steps = input.ConsumeIntegralInRange(0, 16); steps > 0; --steps)
        tree.Step();

    const fs::path table = work / "mountinfo";
    std::ofstream(table) << "20 1 " << major << ":" << minor << " / /fuzz/card rw - " << fsType << " " << source
                         << " rw\n";

    const CDriveSource drives(table.string(), sys.string());
    UINT type = drives.DriveType("/fuzz/card/");
    if (type > DRIVE_RAMDISK)
        std::abort();
    if (auto mount = drives.FindMount("/fuzz/card/")) {
        if (auto device = drives.BlockDeviceOf(*mount))
            drives.IsRemovableDisk(*device);
    }
    return 0;
}
