#include "support/ScratchVolume.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

int RunProgramQuietly(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

namespace {

bool HasProgram(const std::string& name)
{
    return RunProgramQuietly({"sh", "-c", "command -v " + name}) == 0;
}

} // namespace

ScratchVolume::ScratchVolume(Kind kind, unsigned sizeKiB, bool kernelCache)
{
    m_unavailable = Prepare(kind, sizeKiB, kernelCache);
    m_mounted = m_unavailable.empty();
}

std::string ScratchVolume::Prepare(Kind kind, unsigned sizeKiB, bool kernelCache)
{
    if (::geteuid() != 0)
        return "mounting a volume image needs root";
    const bool fat = kind == Kind::Fat32;
    if (fat && ::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is not available";
    for (const char* tool : fat ? std::vector<const char*>{"mkfs.fat", "fusefat"}
                                : std::vector<const char*>{"mkfs.ext2", "mount"}) {
        if (!HasProgram(tool))
            return std::string(tool) + " is not installed";
    }
    ::mkdir(Root().c_str(), 0755);
    int fd = ::open(Image().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sizeKiB) * 1024) != 0)
        return "cannot create the image";
    ::close(fd);
    if (fat) {
        if (RunProgramQuietly({"mkfs.fat", "-F", "32", Image()}) != 0)
            return "mkfs.fat failed";
        std::string options = kernelCache ? "rw+,kernel_cache" : "rw+";
        if (RunProgramQuietly({"fusefat", "-o", options, Image(), Root()}) != 0)
            return "fusefat could not mount the image";
    } else {
        if (RunProgramQuietly({"mkfs.ext2", "-q", "-F", Image()}) != 0)
            return "mkfs.ext2 failed";
        if (RunProgramQuietly({"mount", "-o", "loop", Image(), Root()}) != 0)
            return "the image could not be mounted through a loop device";
    }
    return {};
}

ScratchVolume::~ScratchVolume()
{
    if (!m_mounted)
        return;
    std::string mountPoint = m_dir / "mnt";
    ::sync();
    if (::umount2(mountPoint.c_str(), 0) != 0)
        ::umount2(mountPoint.c_str(), MNT_DETACH);
}

bool OverwriteInImage(const std::string& image, const std::string& content, size_t offsetInFile,
                      const std::string& bytes)
{
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info{};
    ::fstat(fd, &info);
    std::string whole(static_cast<size_t>(info.st_size), '\0');
    bool done = ::pread(fd, whole.data(), whole.size(), 0) == static_cast<ssize_t>(whole.size());
    size_t at = done ? whole.find(content.substr(0, 4096)) : std::string::npos;
    done = at != std::string::npos &&
           ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at + offsetInFile)) ==
               static_cast<ssize_t>(bytes.size()) &&
           ::fsync(fd) == 0;
    ::close(fd);
    return done;
}
