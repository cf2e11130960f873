#include "files/FileComparison.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr size_t kChunkSize = 1 << 20;
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// A file opened for reading, with what the comparison asks of it.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path)
        : m_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), m_openError(m_file.IsOpen() ? 0 : errno)
    {
    }

    bool IsOpen() const { return m_file.IsOpen(); }
    // Why it did not open; 0 when it did, or when it is simply not there (a
    // missing file counts as an empty one, not as a failure to read).
    int OpenError() const { return m_openError == ENOENT ? 0 : m_openError; }
    int Get() const { return m_file.Get(); }
    // The most to ask for in one read. A FUSE driver answers one request at a
    // time: page-sized reads let the kernel's read-ahead fetch the next
    // blocks while the current ones are compared, where a chunk-sized read
    // waits for all of them (a 1 GiB file through fusefat: 90 s against
    // 135-146 s). Elsewhere a chunk a read costs the fewest calls.
    size_t ReadSize() const
    {
        struct statfs info{};
        return ::fstatfs(Get(), &info) == 0 && info.f_type == kFuseMagic ? 4096 : kChunkSize;
    }
    // The length, 0 for a file that did not open, -1 when it cannot be read.
    off_t Length() const
    {
        struct stat info{};
        if (!IsOpen())
            return 0;
        return ::fstat(Get(), &info) == 0 ? info.st_size : -1;
    }

private:
    FileDescriptor m_file;
    int m_openError = 0;
};

// Fills the buffer completely, asking for at most step bytes a read: 0, the
// errno of a failed read, or -1 for a file that shrank.
int ReadFully(int fd, char* buffer, size_t length, size_t step)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, buffer + done, std::min(step, length - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return -1;
        done += static_cast<size_t>(got);
    }
    return 0;
}

// true when the bytes match; error gets the errno of a read that failed.
bool SameBytes(const ReadOnlyFile& first, const ReadOnlyFile& second, off_t length, int& error)
{
    const size_t firstStep = first.ReadSize();
    const size_t secondStep = second.ReadSize();
    auto firstChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    auto secondChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    for (off_t left = length; left > 0;) {
        const size_t part = left < static_cast<off_t>(kChunkSize) ? static_cast<size_t>(left) : kChunkSize;
        int failed = ReadFully(first.Get(), firstChunk.get(), part, firstStep);
        if (failed == 0)
            failed = ReadFully(second.Get(), secondChunk.get(), part, secondStep);
        if (failed != 0) {
            error = std::max(failed, 0);
            return false;
        }
        if (std::memcmp(firstChunk.get(), secondChunk.get(), part) != 0)
            return false;
        left -= static_cast<off_t>(part);
    }
    return true;
}

// The errno behind a length of -1 (fstat failed), else the file's open error.
int LengthError(const ReadOnlyFile& file, off_t length, int fstatError)
{
    return length < 0 ? fstatError : file.OpenError();
}

} // namespace

BOOL FilesEqual(const std::string& staged, const std::string& device, int* readError) noexcept
{
    int unused = 0;
    int& error = readError != nullptr ? *readError : unused;
    error = 0;
    ReadOnlyFile first(staged);
    ReadOnlyFile second(device);
    const off_t length = first.Length();
    if (length < 0) {
        error = LengthError(first, length, errno);
        return FALSE;
    }
    const off_t deviceLength = second.Length();
    if (deviceLength != length) {
        error = LengthError(second, deviceLength, errno);
        return FALSE;
    }
    if (length == 0)
        return TRUE;
    // Clean pages only, after the copy's flush: they go, and the read that
    // follows is the device's.
    (void)::posix_fadvise(second.Get(), 0, 0, POSIX_FADV_DONTNEED);
    try {
        return SameBytes(first, second, length, error) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        // The check runs on the flow's worker thread: a machine short of
        // memory fails the check, it does not end the program.
        error = ENOMEM;
        return FALSE;
    }
}
