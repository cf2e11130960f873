#include "files/UpdateLock.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

CUpdateLock::~CUpdateLock()
{
    Unlock();
}

CUpdateLock::Outcome CUpdateLock::TryLock(const std::string& path)
{
    Unlock();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return TryLockAt(AT_FDCWD, path);
}

CUpdateLock::Outcome CUpdateLock::TryLockAt(int dir, const std::string& name)
{
    Unlock();
    // Read-only is enough for flock, and works on a file another user made.
    // Close-on-exec: mkfs.fat and a FUSE driver started during the run must
    // not carry the lock away with them. No link is followed: O_CREAT through
    // a planted one would make a file wherever it leads.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Outcome::Unavailable;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    m_fd = fd;
    return Outcome::Taken;
}

void CUpdateLock::Unlock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the lock
    m_fd = -1;
}
