/*
 * Finds which processes have a block device open by walking /proc, and which devices are stacked
 * on it by following sysfs links. The wait repeats the process scan until it comes back empty, and
 * the transitive walk repeats the one-level holders lookup. A folder that cannot be opened counts
 * as empty rather than as an error.
 */
#include "helper/DeviceHolders.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kReleasePoll{50};

bool HoldsAny(const fs::path& process, const std::vector<dev_t>& devices)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
        struct stat info {};
        // stat follows the descriptor's link to the open file, so comparing st_rdev matches the
        // device whatever node name it was opened by.
        if (::stat(fd.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
            std::find(devices.begin(), devices.end(), info.st_rdev) != devices.end())
            return true;
    }
    return false;
}

// The canonical folders that the links in sysfsPath/list lead to.
std::vector<std::string> LinkedDevices(const std::string& sysfsPath, const char* list)
{
    std::vector<std::string> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysfsPath) / list, error)) {
        std::error_code broken;
        // Resolving the link gives a device one spelling, which the string comparison in
        // WithStackedDevices relies on.
        const fs::path device = fs::canonical(entry.path(), broken);
        if (!broken)
            devices.push_back(device.string());
    }
    return devices;
}

} // namespace

std::vector<fs::path> ProcessesHolding(const std::vector<dev_t>& devices)
{
    const std::string self = std::to_string(::getpid());
    std::vector<fs::path> holders;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // This process is skipped because a device it holds open itself would keep the wait going
        // until its timeout.
        if (pid != self && pid.find_first_not_of("0123456789") == std::string::npos && HoldsAny(process, devices))
            holders.push_back(process.path());
    }
    return holders;
}

bool WaitUntilNoProcessHolds(const std::vector<dev_t>& devices, std::chrono::milliseconds timeout)
{
    // Only the sleeps count as waited: 10000 ms allows 200 sleeps and 201 scans, and a timeout of
    // 0 still scans once.
    for (std::chrono::milliseconds waited{0}; !ProcessesHolding(devices).empty(); waited += kReleasePoll) {
        if (waited >= timeout)
            return false;
        std::this_thread::sleep_for(kReleasePoll);
    }
    return true;
}

std::vector<std::string> CommandLineOf(const fs::path& process)
{
    std::ifstream file(process / "cmdline", std::ios::binary);
    std::vector<std::string> argv;
    std::string arg;
    // Arguments end in a NUL byte, so empty ones are kept; an unreadable file gives an empty list.
    while (std::getline(file, arg, '\0'))
        argv.push_back(arg);
    return argv;
}

std::vector<std::string> SysfsHolders(const std::string& sysfsPath)
{
    return LinkedDevices(sysfsPath, "holders");
}

std::vector<std::string> SysfsSlaves(const std::string& sysfsPath)
{
    return LinkedDevices(sysfsPath, "slaves");
}

// The result includes the starting devices, and one stacked on two partitions appears once.
std::vector<std::string> WithStackedDevices(const std::vector<std::string>& sysfsPaths)
{
    std::vector<std::string> devices;
    std::vector<std::string> pending = sysfsPaths;
    while (!pending.empty()) {
        const std::string device = pending.back();
        pending.pop_back();
        if (std::find(devices.begin(), devices.end(), device) != devices.end())
            continue; // a loop in a broken tree ends here
        devices.push_back(device);
        for (auto& holder : SysfsHolders(device))
            pending.push_back(std::move(holder));
    }
    return devices;
}
