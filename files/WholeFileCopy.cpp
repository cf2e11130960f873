#include "files/WholeFileCopy.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunkSize = 1 << 20;

// 0 or the errno of the failing read or write.
int CopyContent(int source, int destination, const ByteProgress& progress)
{
    auto buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
    for (;;) {
        ssize_t got = ::read(source, buffer.get(), kChunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(destination, buffer.get() + written, static_cast<size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += put;
        }
        if (progress)
            progress(got);
    }
}

// Mode and time are kept where the file system can hold them; FAT refuses
// some permission bits, which must not fail the copy.
void CopyAttributes(int destination, const struct stat& sourceInfo)
{
    (void)::fchmod(destination, sourceInfo.st_mode & 07777);
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    (void)::futimens(destination, times);
}

int WriteCopy(int source, const struct stat& sourceInfo, int destination, const ByteProgress& progress)
{
    if (int error = CopyContent(source, destination, progress))
        return error;
    CopyAttributes(destination, sourceInfo);
    return 0;
}

} // namespace

int CopyWholeFile(const std::string& source, const std::string& destination, const ByteProgress& progress)
{
    return CopyWholeFile(source, destination, progress, {});
}

int CopyWholeFile(const std::string& source, const std::string& destination, const ByteProgress& progress,
                  const WrittenFileCloser& closer)
{
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return errno;
    struct stat sourceInfo {};
    if (::fstat(in.Get(), &sourceInfo) != 0)
        return errno;
    if (S_ISDIR(sourceInfo.st_mode))
        return EISDIR;
    // Owner write access while the copy is written; the source's bits follow.
    FileDescriptor out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (sourceInfo.st_mode & 0777) | S_IWUSR));
    if (out.Get() < 0)
        return errno;
    int error = WriteCopy(in.Get(), sourceInfo, out.Get(), progress);
    if (error == 0 && closer) {
        closer(std::move(out), destination);
        return 0;
    }
    // No flush per file: the copier flushes the card once when all files are
    // written, and a write error that only shows there fails the copy then.
    if (error == 0 && out.Close() != 0)
        error = errno;
    if (error != 0)
        ::unlink(destination.c_str());
    return error;
}
