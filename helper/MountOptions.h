#pragma once
// The options a card is mounted again with after its format: the ones it had,
// less those that belonged to the old file system or to the old mount's
// bookkeeping, so that a card the desktop mounted for a user comes back owned
// by that user and with the same file-name rules.
#include "platform/MountTable.h"

#include <string>
#include <vector>

// mount(2) flags for a mount table's per-mount options (nosuid, noexec, ...).
unsigned long KernelMountFlags(const std::string& vfsOptions);

// The data string for the kernel's vfat: the file-system options less rw/ro
// (the flags say that) and options no driver takes (x-*, uhelper=, ...).
std::string KernelMountData(const std::string& fsOptions);

// The -o options of a FUSE driver's command line, in order, one per entry.
std::vector<std::string> DriverOptions(const std::vector<std::string>& argv);

// The -o string for fusefat: rw+ (its consent to write to a device), the device
// as fsname, the mount's subtype, and of what the mount had (its kernel
// options and its driver's command line) who may use the card and how:
// allow_other, allow_root, default_permissions, uid=, gid=, umask=, noexec,
// noatime, sync, dirsync. Anything else, and any value that is not a plain
// number, is dropped: the driver's command line is not ours.
std::string FuseMountOptions(const MountEntry& mount, const std::string& devicePath,
                             const std::vector<std::string>& driverOptions);
