#include "files/FileComparison.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunkSize = 1 << 20;

// A file opened for reading, closed on every path out of the comparison.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    // The length, 0 for a file that did not open, -1 when it cannot be read.
    off_t Length() const
    {
        struct stat info{};
        if (!IsOpen())
            return 0;
        return ::fstat(m_fd, &info) == 0 ? info.st_size : -1;
    }

private:
    int m_fd;
};

// Fills the buffer completely; false on a read error or a file that shrank.
bool ReadFully(int fd, char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SameBytes(int first, int second, off_t length)
{
    auto firstChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    auto secondChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    for (off_t left = length; left > 0;) {
        const size_t part = left < static_cast<off_t>(kChunkSize) ? static_cast<size_t>(left) : kChunkSize;
        if (!ReadFully(first, firstChunk.get(), part) || !ReadFully(second, secondChunk.get(), part) ||
            std::memcmp(firstChunk.get(), secondChunk.get(), part) != 0)
            return false;
        left -= static_cast<off_t>(part);
    }
    return true;
}

} // namespace

BOOL FilesEqual(const std::string& staged, const std::string& device) noexcept
{
    ReadOnlyFile first(staged);
    ReadOnlyFile second(device);
    const off_t length = first.Length();
    if (length < 0 || second.Length() != length)
        return FALSE;
    if (length == 0)
        return TRUE;
    // Clean pages only, after the copy's flush: they go, and the read that
    // follows is the device's.
    (void)::posix_fadvise(second.Get(), 0, 0, POSIX_FADV_DONTNEED);
    try {
        return SameBytes(first.Get(), second.Get(), length) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        // The check runs on the flow's worker thread: a machine short of
        // memory fails the check, it does not end the program.
        return FALSE;
    }
}
