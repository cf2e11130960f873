#include "files/FileComparison.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileContent {
    bool readable = true;
    off_t length = 0;
    std::unique_ptr<char[]> bytes;
};

// Fills the buffer completely; false on a read error or a file that shrank.
bool ReadFully(int fd, char* buffer, off_t length)
{
    off_t done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, buffer + done, static_cast<size_t>(length - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Forgets the file's cached pages so that the read goes to the device. The
// pages must be clean to be dropped, hence the flush first.
void DropCachedPages(int fd)
{
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// The whole file in one buffer of its own length. A file that does not open
// is empty; one that opens but cannot be read is marked unreadable.
FileContent ReadWholeFile(const std::string& path, bool fromDevice)
{
    FileContent content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        content.readable = false;
    } else {
        if (fromDevice)
            DropCachedPages(fd);
        content.length = info.st_size;
        try {
            content.bytes = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(info.st_size));
            content.readable = ReadFully(fd, content.bytes.get(), info.st_size);
        } catch (const std::bad_alloc&) {
            // Too large to hold: a failed check, never an exception that ends the worker.
            content.readable = false;
        }
    }
    ::close(fd);
    return content;
}

// A file that cannot be looked at counts as empty, like one that does not open.
off_t LengthOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

} // namespace

BOOL FilesEqual(const std::string& staged, const std::string& device)
{
    // Files of different lengths differ without a byte read.
    if (LengthOf(staged) != LengthOf(device))
        return FALSE;
    FileContent first = ReadWholeFile(staged, false);
    FileContent second = ReadWholeFile(device, true);
    if (!first.readable || !second.readable || first.length != second.length)
        return FALSE;
    if (first.length == 0)
        return TRUE; // there may be no buffers to compare
    return std::memcmp(first.bytes.get(), second.bytes.get(), static_cast<size_t>(first.length)) == 0;
}
