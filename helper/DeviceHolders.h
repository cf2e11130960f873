#pragma once
// Who else uses a block device: the processes that hold it open (their
// descriptors in /proc), and the devices that the kernel stacks on it or
// under it (sysfs holders/ and slaves/: dm-crypt, LVM, md, ...).
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// How long a driver that served a device (a FUSE driver after its unmount, a
// probe after the desktop's) may take to let go of it: formatting under a
// driver that still writes would corrupt the new file system.
inline constexpr std::chrono::milliseconds kDeviceReleaseTimeout{10000};

// The other processes that have any of the block devices open, as /proc/PID folders.
std::vector<std::filesystem::path> ProcessesHolding(const std::vector<dev_t>& devices);
// Waits until no other process has any of the devices open: true when that
// came within the time.
bool WaitUntilNoProcessHolds(const std::vector<dev_t>& devices, std::chrono::milliseconds timeout);
// A process's command line, one argument an entry.
std::vector<std::string> CommandLineOf(const std::filesystem::path& process);

// The sysfs folders of the devices stacked on the device at sysfsPath
// (those listed in its holders/), and of those it is stacked on (slaves/).
std::vector<std::string> SysfsHolders(const std::string& sysfsPath);
std::vector<std::string> SysfsSlaves(const std::string& sysfsPath);
// The devices and, transitively, every device stacked on any of them.
std::vector<std::string> WithStackedDevices(const std::vector<std::string>& sysfsPaths);
