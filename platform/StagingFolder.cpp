/*
 * Reaches each entry through one folder descriptor opened in the constructor, so renaming a folder
 * above it later does not send these calls elsewhere. Reading opens the entry first and then
 * checks what was opened; writing creates a fresh file and renames it over the wanted name. Both
 * writers use the same temporary name for a given entry, so only one may work on that name at a
 * time. When the folder could not be opened, the calls fail through their return values and Remove
 * does nothing.
 */
#include "platform/StagingFolder.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char* kNewSuffix = ".new";

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without moving on.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace {

// The folder at path, its last part no link. A trailing '/' would make the
// kernel follow a link there, so it goes; only the name of a folder a run
// holds open (/proc/self/fd/N) is itself followed, being that folder.
int OpenFolder(const std::string& path)
{
    static const std::string kOpenFolders = "/proc/self/fd/";
    std::string folder = path.empty() ? std::string(".") : path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // After trimming, /proc/self/fd/7 counts as held open, while /proc/self/fd/7/sub does not and
    // is opened with O_NOFOLLOW.
    const bool heldOpen = folder.starts_with(kOpenFolders) && folder.size() > kOpenFolders.size() &&
                          folder.find_first_not_of("0123456789", kOpenFolders.size()) == std::string::npos;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (heldOpen ? 0 : O_NOFOLLOW));
}

} // namespace

StagingFolder::StagingFolder(const std::string& path) : m_path(path), m_folder(OpenFolder(path))
{
}

StagingFolder StagingFolder::OfFile(const std::string& path, std::string& name)
{
    // data/a.bin gives the folder data/ and the name a.bin; a.bin alone gives the folder ".".
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return StagingFolder(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
}

bool StagingFolder::Stat(const std::string& name, struct stat& info) const
{
    return IsOpen() && ::fstatat(Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int StagingFolder::OpenOwnFile(const std::string& name, int flags) const
{
    if (!IsOpen())
        return -1;
    // O_NONBLOCK: a fifo planted under the name must not hold the run.
    const int fd = ::openat(Get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The checks look at the opened descriptor, not the name, so swapping the entry afterwards
    // cannot change what was checked.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int StagingFolder::ReplaceWithNewFile(const std::string& name, mode_t mode) const
{
    if (!IsOpen())
        return -1;
    // Made under a name of its own (exclusively: nothing there is followed),
    // then renamed over the entry, which replaces a link instead of writing
    // where it leads.
    const std::string fresh = name + kNewSuffix;
    (void)::unlinkat(Get(), fresh.c_str(), 0);
    const int fd = ::openat(Get(), fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // The descriptor follows the file, not its name, so it stays usable after the rename; the
    // caller has to close it.
    if (::renameat(Get(), fresh.c_str(), Get(), name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        (void)::unlinkat(Get(), fresh.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

bool StagingFolder::WriteWholeFile(const std::string& name, const std::string& text) const
{
    if (!IsOpen())
        return false;
    const std::string fresh = name + kNewSuffix;
    (void)::unlinkat(Get(), fresh.c_str(), 0);
    const FileDescriptor file(
        ::openat(Get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.IsOpen())
        return false;
    // The rename comes only after the whole text is written, so a failed write leaves the old
    // entry as it was.
    if (!WriteAll(file.Get(), text) || ::renameat(Get(), fresh.c_str(), Get(), name.c_str()) != 0) {
        (void)::unlinkat(Get(), fresh.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<std::string> StagingFolder::ReadSmallFile(const std::string& name, std::size_t longest) const
{
    const FileDescriptor file(OpenOwnFile(name, O_RDONLY));
    if (!file.IsOpen())
        return std::nullopt;
    // One byte more than allowed tells too long from just fitting: with longest 4, a 6-byte file
    // fills all 5 bytes and is refused.
    std::string text(longest + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(file.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > longest)
        return std::nullopt;
    text.resize(done);
    return text;
}

void StagingFolder::Remove(const std::string& name) const
{
    if (IsOpen())
        (void)::unlinkat(Get(), name.c_str(), 0);
}

long long StagingFolder::FreeBytes() const
{
    struct statvfs info {};
    if (!IsOpen() || ::fstatvfs(Get(), &info) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

std::string ShownPath(const std::string& path)
{
    static const std::string kOpenFolders = "/proc/self/fd/";
    if (!path.starts_with(kOpenFolders))
        return path;
    const std::size_t end = path.find('/', kOpenFolders.size());
    // /proc/self/fd/7/a.bin asks for the link /proc/self/fd/7; if that reads /media/card, the
    // result is /media/card/a.bin.
    const std::string link = path.substr(0, end);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // A pipe or socket reads as text without a leading '/', so the path is returned unchanged.
    if (length <= 0 || target[0] != '/')
        return path;
    return std::string(target, static_cast<std::size_t>(length)) + (end == std::string::npos ? "" : path.substr(end));
}
