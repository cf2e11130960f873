#include "platform/ProgramFolder.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_overrideLock;
std::string g_override;

} // namespace

void OverrideProgramFolder(const std::string& folder)
{
    std::lock_guard lock(g_overrideLock);
    g_override = folder;
    if (!g_override.empty() && g_override.back() != '/')
        g_override += '/';
}

bool GetProgramFolder(std::string& folder)
{
    {
        std::lock_guard lock(g_overrideLock);
        if (!g_override.empty()) {
            folder = g_override;
            return true;
        }
    }
    char path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    std::string executable(path, static_cast<size_t>(length));
    auto slash = executable.rfind('/');
    folder = slash == std::string::npos ? std::string() : executable.substr(0, slash + 1);
    return true;
}
