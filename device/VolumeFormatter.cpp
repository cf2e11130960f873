#include "device/VolumeFormatter.h"

#include "platform/Process.h"
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char* kHelperName = "fenrow-format";
// pkexec's statuses for an authentication that was refused, or dismissed.
constexpr int kElevationNotAuthorized = 127;
constexpr int kElevationDismissed = 126;

// The helper's exit status back to the format status it stands for.
int StatusOfExit(int exitCode)
{
    return FormatStatusOfExit(exitCode);
}

} // namespace

std::string ElevationProgram()
{
    const char* command = std::getenv("FENROW_ELEVATION_COMMAND");
    return command != nullptr && *command != '\0' ? command : "/usr/bin/pkexec";
}

CVolumeFormatter::CVolumeFormatter() = default;

std::string CVolumeFormatter::DefaultHelperProgram()
{
    // Where this executable really is (not where a test keeps its files).
    std::string folder;
    if (!GetExecutableFolder(folder) || folder.empty())
        return FENROW_INSTALLED_FORMAT_HELPER;
    // Only a program of the build tree runs the build tree's helper: a build
    // folder under /tmp that another user made must never be what an installed
    // program offers pkexec to run as root.
    std::error_code error;
    const std::string buildTree = std::filesystem::weakly_canonical(FENROW_BUILD_TREE, error).string() + "/";
    if (!error && folder.starts_with(buildTree))
        return FENROW_BUILT_FORMAT_HELPER;
    // Installed (<prefix>/lib/fenrow/, under the prefix it was built for or
    // the one the package or `cmake --install --prefix` gave it), or a copy:
    // the helper installed beside it, which is root's and whose path alone the
    // polkit action names.
    return folder + kHelperName;
}

UINT CVolumeFormatter::ClusterSizeForDiskMB(std::uint64_t diskSizeMB)
{
    return ::ClusterSizeForDiskMB(diskSizeMB);
}

std::uint64_t CVolumeFormatter::GetDiskSizeMB(const std::string& root)
{
    const CDriveSource source = GetDriveSource();
    auto mount = source.FindMount(root);
    auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? DiskSizeMB(*device) : 0;
}

UINT CVolumeFormatter::GetClusterSize() const
{
    return ClusterSizeForDiskMB(GetDiskSizeMB(m_strVolume));
}

void CVolumeFormatter::Log(const char* text) const
{
    if (m_log)
        m_log(text);
}

int CVolumeFormatter::FormatVolume(const std::string& root, int* pnReturnValue)
{
    const int status = RunHelper({root});
    m_hr = status > 0 ? FORMAT_PROGRAM_FAILED : status;
    if (pnReturnValue != nullptr)
        *pnReturnValue = status;
    return m_hr;
}

int CVolumeFormatter::FlushMedium(const std::string& root) const
{
    return RunHelper({"--flush", root});
}

int CVolumeFormatter::RunHelper(const std::vector<std::string>& arguments) const
{
    const bool elevate = ::geteuid() != 0;
    std::vector<std::string> argv{m_strHelperProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (elevate)
        argv.insert(argv.begin(), ElevationProgram());
    std::string output;
    const ProcessResult helper = RunProcess(argv, &output);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            Log(line.c_str());
    }
    if (!helper.started || helper.signal != 0) {
        Log("FormatHelper..Error");
        return FORMAT_ERROR_NO_HELPER;
    }
    if (elevate && (helper.exitCode == kElevationNotAuthorized || helper.exitCode == kElevationDismissed)) {
        Log("Authorization..Error");
        return FORMAT_ERROR_NOT_AUTHORIZED;
    }
    return StatusOfExit(helper.exitCode);
}
