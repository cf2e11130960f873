/*
 * Stores one ProbeRecord per device number on disk and reads it back. Save and Load share a single
 * layout in the machine's own byte order: magic, nonce, count, offsets, then the saved blocks, so
 * a change to one needs the same change in the other. Save fills a side file and renames it, which
 * leaves either the former record or a whole new one under Path(). Load gives nothing for a file
 * that is short or does not fit the layout. The object itself holds just the folder and the device
 * number, no open descriptor.
 */
#include "helper/ProbeJournal.h"

#include "helper/CapacityProbe.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Fifteen characters and the terminating null fill the 16 bytes exactly; all 16 are written and
// compared.
constexpr char kMagic[16] = "FENROW-PROBE-1\n";
// No card has more markers than this (25 on 64 GiB): a longer count is a
// damaged file, not a record.
constexpr std::uint64_t kMostMarkers = 4096;

// A write may take just part of the data, so the loop goes on from where it stopped. A return of 0
// counts as failure, since retrying it could loop without end.
bool WriteAll(int fd, const void* data, std::size_t length)
{
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = ::write(fd, at, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// End of file before length bytes is a failure too, which is how Load notices a file that was cut
// short.
bool ReadAll(int fd, void* data, std::size_t length)
{
    char* at = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, at, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

template <typename Value>
bool WriteValue(int fd, const Value& value)
{
    return WriteAll(fd, &value, sizeof value);
}

template <typename Value>
bool ReadValue(int fd, Value& value)
{
    return ReadAll(fd, &value, sizeof value);
}

} // namespace

CProbeJournal::CProbeJournal(std::string folder, dev_t device) : m_folder(std::move(folder)), m_device(device)
{
}

// Device 8:17 gives "capacity-probe-8-17", so journals of different devices do not overwrite one
// another.
std::string CProbeJournal::Name() const
{
    return "capacity-probe-" + std::to_string(::major(m_device)) + "-" + std::to_string(::minor(m_device));
}

std::string CProbeJournal::Path() const
{
    return m_folder + "/" + Name();
}

int CProbeJournal::OpenFolder() const
{
    // A folder that is already there is no error; it has to pass the same checks below as a new
    // one.
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -errno;
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -errno;
    struct stat info {};
    // The opened descriptor is examined, not the path, so the folder checked is the one Save then
    // works in.
    if (::fstat(folder, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(folder);
        return -EPERM;
    }
    return folder;
}

int CProbeJournal::Save(const ProbeRecord& record) const
{
    const int opened = OpenFolder();
    if (opened < 0)
        return -opened;
    const FileDescriptor folder(opened);
    // A side file left by a run that died would make O_EXCL fail, so it is removed first; finding
    // none is the usual case.
    const std::string fresh = Name() + ".new";
    ::unlinkat(folder.Get(), fresh.c_str(), 0);
    FileDescriptor file(
        ::openat(folder.Get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen())
        return errno;
    const std::uint64_t count = record.offsets.size();
    // The count stands for the offsets alone. Load expects count * kBlock saved bytes after them,
    // so record.saved must have that size.
    const bool written = WriteAll(file.Get(), kMagic, sizeof kMagic) && WriteValue(file.Get(), record.nonce) &&
                         WriteValue(file.Get(), count) &&
                         WriteAll(file.Get(), record.offsets.data(), count * sizeof(std::uint64_t)) &&
                         WriteAll(file.Get(), record.saved.data(), record.saved.size());
    // The order matters: the contents reach the disk before the rename gives them the final name,
    // and the folder's fsync then makes the rename itself last.
    if (!written || ::fsync(file.Get()) != 0 || file.Close() != 0 ||
        ::renameat(folder.Get(), fresh.c_str(), folder.Get(), Name().c_str()) != 0 || ::fsync(folder.Get()) != 0) {
        // Read before unlinkat can change errno. EIO steps in where errno is 0, so that a failure
        // is not returned as 0, which means success.
        const int error = errno != 0 ? errno : EIO;
        ::unlinkat(folder.Get(), fresh.c_str(), 0);
        return error;
    }
    return 0;
}

std::optional<ProbeRecord> CProbeJournal::Load() const
{
    const FileDescriptor file(::open(Path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    char magic[sizeof kMagic] = {};
    ProbeRecord record;
    std::uint64_t count = 0;
    // The count is bounded before the resizes below, or a damaged one could ask for an enormous
    // amount of memory. A count of 0 has nothing to put back and is no record.
    if (!ReadAll(file.Get(), magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !ReadValue(file.Get(), record.nonce) || !ReadValue(file.Get(), count) || count == 0 || count > kMostMarkers)
        return std::nullopt;
    record.offsets.resize(count);
    record.saved.resize(count * CapacityProbe::kBlock);
    if (!ReadAll(file.Get(), record.offsets.data(), count * sizeof(std::uint64_t)) ||
        !ReadAll(file.Get(), record.saved.data(), record.saved.size()))
        return std::nullopt;
    return record;
}

int CProbeJournal::Remove() const
{
    if (::unlink(Path().c_str()) != 0)
        return errno;
    // Makes the removal last. A failure here is not reported, as the name is already gone.
    const FileDescriptor folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen())
        ::fsync(folder.Get());
    return 0;
}
