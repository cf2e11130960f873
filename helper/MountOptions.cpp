/*
 * Takes the option strings of a mount table entry and a FUSE driver's command line apart and
 * rebuilds from them what a new mount is given. The functions share one comma-separated form:
 * SplitOptions cuts it, a filter picks entries, AddOnce keeps the first of equal ones and Join
 * puts the rest together. For a kernel mount, KernelMountFlags turns names into flag bits, while
 * KernelMountData passes on whatever it does not know as bookkeeping. The FUSE path works the
 * other way round: FuseMountOptions lets through only what IsCarriedFuseOption accepts. Nothing is
 * kept between calls.
 */
#include "helper/MountOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <string_view>
#include <sys/mount.h>

namespace {

// Empty pieces are skipped, so "rw,,noexec" gives two entries and an empty string gives none.
std::vector<std::string> SplitOptions(const std::string& options)
{
    std::vector<std::string> list;
    std::istringstream stream(options);
    std::string option;
    while (std::getline(stream, option, ',')) {
        if (!option.empty())
            list.push_back(option);
    }
    return list;
}

// Without a '=' find returns npos and substr yields the whole option; IsCarriedFuseOption relies
// on that to tell a flag from a setting.
std::string NameOf(const std::string& option)
{
    return option.substr(0, option.find('='));
}

// Empty text fails as well, which refuses "uid=" and keeps an empty subtype out.
bool AllOf(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Options of the FUSE mount that carry over, with what their value may be.
bool IsCarriedFuseOption(const std::string& option)
{
    constexpr std::array kFlags{"allow_other", "allow_root", "default_permissions", "noexec", "noatime",
                                "sync",        "dirsync"};
    if (std::find(kFlags.begin(), kFlags.end(), std::string_view(option)) != kFlags.end())
        return true;
    const std::string name = NameOf(option);
    // Equal sizes mean there was no '=' at all, as in a bare "uid". Leaving here also keeps the
    // substr below within the text, where it would otherwise throw.
    if (name.size() == option.size())
        return false;
    const std::string_view value = std::string_view(option).substr(name.size() + 1);
    if (name == "uid" || name == "gid")
        return AllOf(value, "0123456789");
    // A umask is octal, so a value with an 8 or 9 in it is refused.
    if (name == "umask")
        return AllOf(value, "01234567");
    return false;
}

// Whole options are compared, not names: "uid=0" and "uid=1000" would both stay, in the order they
// came.
void AddOnce(std::vector<std::string>& options, const std::string& option)
{
    if (std::find(options.begin(), options.end(), option) == options.end())
        options.push_back(option);
}

std::string Join(const std::vector<std::string>& options)
{
    std::string joined;
    for (const auto& option : options)
        joined += (joined.empty() ? "" : ",") + option;
    return joined;
}

} // namespace

unsigned long KernelMountFlags(const std::string& vfsOptions)
{
    struct Flag {
        std::string_view name;
        unsigned long flag;
    };
    constexpr std::array kFlags{
        Flag{"ro", MS_RDONLY},         Flag{"nosuid", MS_NOSUID},
        Flag{"nodev", MS_NODEV},       Flag{"noexec", MS_NOEXEC},
        Flag{"sync", MS_SYNCHRONOUS},  Flag{"dirsync", MS_DIRSYNC},
        Flag{"noatime", MS_NOATIME},   Flag{"nodiratime", MS_NODIRATIME},
        Flag{"relatime", MS_RELATIME}, Flag{"strictatime", MS_STRICTATIME},
        Flag{"lazytime", MS_LAZYTIME},
    };
    // A name outside the table adds no bit, "rw" included: "rw,nosuid,nodev" gives MS_NOSUID |
    // MS_NODEV.
    unsigned long flags = 0;
    for (const auto& option : SplitOptions(vfsOptions)) {
        for (const auto& known : kFlags) {
            if (option == known.name)
                flags |= known.flag;
        }
    }
    return flags;
}

std::string KernelMountData(const std::string& fsOptions)
{
    std::vector<std::string> kept;
    for (const auto& option : SplitOptions(fsOptions)) {
        const std::string name = NameOf(option);
        // Userspace bookkeeping (udisks, gvfs, fstab comments) is nothing the driver knows.
        const bool bookkeeping = name.starts_with("x-") || name == "uhelper" || name == "helper" || name == "user" ||
                                 name == "users" || name == "comment";
        // For example, "rw,uid=1000,uhelper=udisks2" leaves "uid=1000".
        if (option != "rw" && option != "ro" && !bookkeeping)
            AddOnce(kept, option);
    }
    return Join(kept);
}

std::vector<std::string> DriverOptions(const std::vector<std::string>& argv)
{
    std::vector<std::string> options;
    for (size_t i = 1; i < argv.size(); ++i) {
        std::string list;
        // A separate "-o" uses up the argument after it, hence the ++i. A "-o" that comes last
        // falls to the next branch and gives an empty list.
        if (argv[i] == "-o" && i + 1 < argv.size())
            list = argv[++i];
        else if (argv[i].starts_with("-o"))
            list = argv[i].substr(2);
        for (const auto& option : SplitOptions(list))
            options.push_back(option);
    }
    return options;
}

std::string FuseMountOptions(const MountEntry& mount, const std::string& devicePath,
                             const std::vector<std::string>& driverOptions)
{
    // These two go in ahead of the filter, which accepts neither name, so the old mount cannot add
    // a second fsname. devicePath is joined as it is and must hold no comma.
    std::vector<std::string> options{"rw+", "fsname=" + devicePath};
    // "fuse.fusefat" gives "fusefat"; a type without the prefix gives an empty subtype, which
    // AllOf refuses. The allowed characters leave out the comma, so a subtype cannot bring in a
    // further option.
    const std::string subtype = mount.fsType.starts_with("fuse.") ? mount.fsType.substr(5) : std::string();
    if (AllOf(subtype, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
        options.push_back("subtype=" + subtype);
    std::vector<std::string> had = SplitOptions(mount.vfsOptions);
    for (const auto& option : SplitOptions(mount.fsOptions))
        had.push_back(option);
    had.insert(had.end(), driverOptions.begin(), driverOptions.end());
    for (const auto& option : had) {
        if (IsCarriedFuseOption(option))
            AddOnce(options, option);
    }
    return Join(options);
}
