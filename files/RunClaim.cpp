/*
 * Takes and probes write locks on single bytes of one small file. Claim and MarkGivingWay both go
 * through Take, which keeps the descriptor in m_fd for as long as the lock is wanted, while the
 * two looks open a descriptor of their own, ask the kernel and close it. The locks belong to the
 * open file description, so a look also sees a byte held by this same process.
 */
#include "files/RunClaim.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kClaimByte = 0;
constexpr int kGivingWayByte = 1;

// Read and write: a write lock needs a descriptor open for writing. Not
// through a link, and close-on-exec, as the update lock. A path's folders
// are made as the update lock's are.
int OpenClaimFile(const RunClaimFile& file)
{
    if (file.dir == AT_FDCWD) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(file.name).parent_path(), error);
    }
    return ::openat(file.dir, file.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

struct flock ByteLock(short type, int byte)
{
    // The zeroed l_pid matters: the F_OFD_ commands refuse a lock whose l_pid is not 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool HeldByAnother(const RunClaimFile& file, int byte)
{
    const int fd = OpenClaimFile(file);
    if (fd < 0)
        return false;
    struct flock lock = ByteLock(F_WRLCK, byte);
    // F_OFD_GETLK overwrites lock with a conflicting one, or sets its type to F_UNLCK when the
    // byte is free.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

CRunClaim::~CRunClaim()
{
    Release();
}

CRunClaim::Outcome CRunClaim::Claim(const RunClaimFile& file)
{
    return Take(file, kClaimByte);
}

CRunClaim::Outcome CRunClaim::MarkGivingWay(const RunClaimFile& file)
{
    return Take(file, kGivingWayByte);
}

CRunClaim::Outcome CRunClaim::Take(const RunClaimFile& file, int byte)
{
    // One object holds at most one byte: marking after claiming drops the claim, even when the new
    // lock then fails.
    Release();
    const int fd = OpenClaimFile(file);
    if (fd < 0)
        return Outcome::Unavailable;
    struct flock lock = ByteLock(F_WRLCK, byte);
    int taken;
    do {
        taken = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const bool held = errno == EAGAIN || errno == EACCES;
        ::close(fd);
        return held ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    m_fd = fd;
    return Outcome::Taken;
}

void CRunClaim::Release()
{
    if (m_fd >= 0)
        ::close(m_fd); // the last descriptor of the description lets go of its locks
    m_fd = -1;
}

bool CRunClaim::IsClaimed(const RunClaimFile& file)
{
    return HeldByAnother(file, kClaimByte);
}

bool CRunClaim::HolderGivesWay(const RunClaimFile& file)
{
    return HeldByAnother(file, kGivingWayByte);
}

std::string GetRunClaimPath(const std::string& stagingFolder)
{
    std::string folder = stagingFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + ".claim";
}
