#include "update/RecordedCardCopy.h"

#include "net/DownloadRecord.h"
#include "net/FileDigest.h"
#include "platform/FileDescriptor.h"
#include "platform/StagingFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1 << 20;

// Without an access time written back; only the file's owner may ask so.
int OpenCardFile(const std::string& path)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(path.c_str(), flags);
    return fd;
}

// The same file of the same server: the download may have fetched the
// listed http address over https (or the other way round), and its record
// names the one it used.
bool SameAddress(const std::string& recorded, const std::string& listed)
{
    const auto path = [](const std::string& url) {
        const auto at = url.find("://");
        return at == std::string::npos ? url : url.substr(at);
    };
    return path(recorded) == path(listed);
}

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Copies length bytes of from into to; the digest of what was copied.
bool CopyWithDigest(int from, int to, long long length, Sha256Digest& digest)
{
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    for (long long left = length; left > 0;) {
        const ssize_t got = ::read(from, chunk.get(), left < static_cast<long long>(kChunk) ? left : kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        digest.Add(chunk.get(), static_cast<size_t>(got));
        if (!WriteAll(to, chunk.get(), static_cast<size_t>(got)))
            return false;
        left -= got;
    }
    return true;
}

} // namespace

bool TakeCardCopyAsKept(const std::string& cardPath, const std::string& stagedPath, const std::string& url)
{
    std::string name;
    const StagingFolder folder = StagingFolder::OfFile(stagedPath, name);
    struct stat staged {};
    if (!folder.IsOpen() || folder.Stat(name, staged))
        return false;
    const std::optional<DownloadRecord> record = DownloadRecord::Read(folder, name);
    if (!record || !SameAddress(record->url, url) || record->length < 0 || record->kept != record->length ||
        record->sha256.empty())
        return false;
    const FileDescriptor card(OpenCardFile(cardPath));
    struct stat info {};
    if (!card.IsOpen() || ::fstat(card.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != record->length)
        return false;
    const std::string partial = name + ".card";
    const FileDescriptor copy(folder.ReplaceWithNewFile(partial));
    Sha256Digest digest;
    const bool same = copy.IsOpen() && CopyWithDigest(card.Get(), copy.Get(), record->length, digest) &&
                      digest.Hex() == record->sha256;
    if (!same || ::renameat(folder.Get(), partial.c_str(), folder.Get(), name.c_str()) != 0) {
        folder.Remove(partial);
        return false;
    }
    return true;
}
