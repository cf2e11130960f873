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
    explicit ReadOnlyFile(const std::string& path) : m_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

    bool IsOpen() const { return m_file.IsOpen(); }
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
};

// Fills the buffer completely, asking for at most step bytes a read; false on
// a read error or a file that shrank.
bool ReadFully(int fd, char* buffer, size_t length, size_t step)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, buffer + done, std::min(step, length - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SameBytes(const ReadOnlyFile& first, const ReadOnlyFile& second, off_t length)
{
    const size_t firstStep = first.ReadSize();
    const size_t secondStep = second.ReadSize();
    auto firstChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    auto secondChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    for (off_t left = length; left > 0;) {
        const size_t part = left < static_cast<off_t>(kChunkSize) ? static_cast<size_t>(left) : kChunkSize;
        if (!ReadFully(first.Get(), firstChunk.get(), part, firstStep) ||
            !ReadFully(second.Get(), secondChunk.get(), part, secondStep) ||
            std::memcmp(firstChunk.get(), secondChunk.get(), part) != 0)
            return false;
        left -= static_cast<off_t>(part);
    }
    return true;
}

} // namespace

bool FilesEqual(const std::string& staged, const std::string& device) noexcept
{
    ReadOnlyFile first(staged);
    ReadOnlyFile second(device);
    const off_t length = first.Length();
    if (length < 0 || second.Length() != length)
        return false;
    if (length == 0)
        return true;
    // Clean pages only, after the copy's flush: they go, and the read that
    // follows is the device's.
    (void)::posix_fadvise(second.Get(), 0, 0, POSIX_FADV_DONTNEED);
    try {
        return SameBytes(first, second, length);
    } catch (const std::bad_alloc&) {
        // The check runs on the flow's worker thread: a machine short of
        // memory fails the check, it does not end the program.
        return false;
    }
}
