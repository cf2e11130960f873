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
    explicit ReadOnlyFile(const std::string& path, int flags = 0)
        : m_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags)), m_error(m_file.IsOpen() ? 0 : errno)
    {
    }

    bool IsOpen() const { return m_file.IsOpen(); }
    int Get() const { return m_file.Get(); }
    // The errno of a failed open, 0 when it opened.
    int OpenError() const { return m_error; }
    // The most to ask for in one read. A FUSE driver answers one request at a
    // time: page-sized reads let the kernel's read-ahead fetch the next
    // blocks while the current ones are compared, where a chunk-sized read
    // waits for all of them (a 1 GiB file through fusefat: 90 s against
    // 135-146 s). Elsewhere a chunk a read costs the fewest calls.
    size_t ReadSize() const
    {
        struct statfs info {};
        return ::fstatfs(Get(), &info) == 0 && info.f_type == kFuseMagic ? 4096 : kChunkSize;
    }
    // The length, 0 for a file that did not open, -1 when it cannot be read.
    off_t Length() const
    {
        struct stat info {};
        if (!IsOpen())
            return 0;
        return ::fstat(Get(), &info) == 0 ? info.st_size : -1;
    }

private:
    FileDescriptor m_file;
    int m_error;
};

// A file on the card, opened so that reading it writes nothing there: its
// access time stays (a FAT folder entry would otherwise take the day's
// date). Only the file's owner or root may ask for that; anyone else reads
// it as usual, and a card mounted for another user is read-only to them.
// A FIFO in the file's place opens at once, to be refused as no file,
// instead of waiting for a writer.
ReadOnlyFile OpenWithoutAccessTime(const std::string& path)
{
    ReadOnlyFile file(path, O_NOATIME | O_NONBLOCK);
    if (file.OpenError() == EPERM)
        return ReadOnlyFile(path, O_NONBLOCK);
    return file;
}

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
bool SameBytes(const ReadOnlyFile& first, const ReadOnlyFile& second, off_t length, const ByteProgress& progress,
               int& error)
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
        if (progress)
            progress(static_cast<long long>(part));
    }
    return true;
}

// The errno behind a length of -1 (fstat failed), else the file's open error;
// a missing file counts as an empty one, not as a failure to read.
int LengthError(const ReadOnlyFile& file, off_t length, int fstatError)
{
    if (length < 0)
        return fstatError;
    return file.OpenError() == ENOENT ? 0 : file.OpenError();
}

} // namespace

bool FilesEqual(const std::string& staged, const std::string& device, const ByteProgress& progress,
                int* readError) noexcept
{
    int unused = 0;
    int& error = readError != nullptr ? *readError : unused;
    error = 0;
    ReadOnlyFile first(staged);
    // Reading the copy back must leave the card at rest: an access date
    // that the read set would be written out after the closing message.
    const ReadOnlyFile second = OpenWithoutAccessTime(device);
    const off_t length = first.Length();
    if (length < 0) {
        error = LengthError(first, length, errno);
        return false;
    }
    const off_t deviceLength = second.Length();
    if (deviceLength != length) {
        error = LengthError(second, deviceLength, errno);
        return false;
    }
    if (length == 0)
        return true;
    // Clean pages only, after the copy's flush: they go, and the read that
    // follows is the device's.
    (void)::posix_fadvise(second.Get(), 0, 0, POSIX_FADV_DONTNEED);
    try {
        return SameBytes(first, second, length, progress, error);
    } catch (const std::bad_alloc&) {
        // The check runs on the flow's worker thread: a machine short of
        // memory fails the check, it does not end the program.
        error = ENOMEM;
        return false;
    }
}

namespace {

using Verdict = CopyComparison::Verdict;

// Reads the whole copy, comparing it with the staged file as far as both go.
Verdict ReadAndCompare(const ReadOnlyFile& staged, off_t stagedLength, const ReadOnlyFile& copy, off_t copyLength,
                       const ByteProgress& progress)
{
    const size_t stagedStep = staged.ReadSize();
    const size_t copyStep = copy.ReadSize();
    auto stagedChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    auto copyChunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    bool different = copyLength != stagedLength;
    for (off_t done = 0; done < copyLength;) {
        const size_t part = static_cast<size_t>(std::min<off_t>(kChunkSize, copyLength - done));
        if (ReadFully(copy.Get(), copyChunk.get(), part, copyStep) != 0)
            return Verdict::Unreadable;
        const off_t stagedLeft = std::max<off_t>(0, stagedLength - done);
        const size_t stagedPart = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(part), stagedLeft));
        if (!different && stagedPart > 0) {
            if (ReadFully(staged.Get(), stagedChunk.get(), stagedPart, stagedStep) != 0)
                return Verdict::NotCompared;
            different = std::memcmp(stagedChunk.get(), copyChunk.get(), stagedPart) != 0;
        }
        done += static_cast<off_t>(part);
        if (progress)
            progress(static_cast<long long>(part));
    }
    return different ? Verdict::Different : Verdict::Same;
}

} // namespace

CopyComparison CompareCopy(const std::string& staged, const std::string& copy, const ByteProgress& progress) noexcept
{
    CopyComparison result;
    ReadOnlyFile stagedFile(staged);
    const off_t stagedLength = stagedFile.IsOpen() ? stagedFile.Length() : -1;
    if (stagedLength < 0)
        return result;
    result.stagedLength = stagedLength;
    const ReadOnlyFile copyFile = OpenWithoutAccessTime(copy);
    if (!copyFile.IsOpen()) {
        const int error = copyFile.OpenError();
        struct stat entry {};
        // A name that stands for something that cannot be opened (a folder
        // opens, so: a broken entry, a refused one) is there, but unreadable.
        const bool absent = (error == ENOENT || error == ENOTDIR) && ::lstat(copy.c_str(), &entry) != 0;
        result.verdict = absent ? Verdict::Missing : Verdict::Unreadable;
        return result;
    }
    struct stat info {};
    if (::fstat(copyFile.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.verdict = Verdict::Unreadable;
        return result;
    }
    result.copyLength = info.st_size;
    // Clean pages only (nothing is written): the reads come from the card.
    (void)::posix_fadvise(copyFile.Get(), 0, 0, POSIX_FADV_DONTNEED);
    try {
        result.verdict = ReadAndCompare(stagedFile, stagedLength, copyFile, info.st_size, progress);
    } catch (const std::bad_alloc&) {
        result.verdict = Verdict::NotCompared;
    }
    return result;
}
