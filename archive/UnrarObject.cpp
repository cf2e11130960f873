#include "archive/UnrarObject.h"

#include "archive/ArchiveLinks.h"
#include "archive/RarVolumes.h"
#include "platform/ThreadWorkingFolder.h"
#include "platform/Utf8Locale.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct CUnrarObject::Volume {
    Volume(CUnrarObject* owner_, std::string path_) : owner(owner_), path(std::move(path_)) {}

    CUnrarObject* owner;
    std::string path;
    int fd = -1;
    bool opened = false;
    std::unique_ptr<char[]> buffer;

    ~Volume()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

std::string FileNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A stored name may only lead down from the destination folder.
bool IsSafeStoredName(const char* name)
{
    if (name == nullptr || *name == '\0' || *name == '/')
        return false;
    std::string_view rest(name);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

// The destination without symbolic links, so that the writer's refusal to
// write through a link concerns only what the archive itself creates.
std::string ResolvedFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return {};
    std::string result(resolved);
    if (result.back() != '/')
        result += '/';
    return result;
}

// Every name is read in UTF-8, as RAR 5 stores it. The accessors without
// _utf8 convert to the thread's locale and give nothing for a name it cannot
// hold: in the C locale a hard link with such a target would pass for an
// empty file.
const char* StoredName(archive_entry* entry)
{
    return archive_entry_pathname_utf8(entry);
}

const char* HardLinkTarget(archive_entry* entry)
{
    return archive_entry_hardlink_utf8(entry);
}

bool IsLink(archive_entry* entry)
{
    return HardLinkTarget(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK;
}

// Points the entry under the folder, at path; false when its name is unsafe
// or too long, or it is neither a file nor a folder.
bool RebaseEntry(archive_entry* entry, const std::string& folder, std::string& path)
{
    const char* name = StoredName(entry);
    const auto type = archive_entry_filetype(entry);
    if (!IsSafeStoredName(name) || (type != AE_IFREG && type != AE_IFDIR))
        return false;
    path = folder + name;
    if (path.size() >= PATH_MAX)
        return false;
    archive_entry_copy_pathname(entry, path.c_str());
    return true;
}

// Links are written last, as copies of what they lead to (see ArchiveLinks).
bool AddLink(archive_entry* entry, ArchiveLinks& links)
{
    const char* name = StoredName(entry);
    const char* hardlink = HardLinkTarget(entry);
    const char* target = hardlink != nullptr ? hardlink : archive_entry_symlink_utf8(entry);
    return IsSafeStoredName(name) && target != nullptr && links.AddLink(name, target, hardlink != nullptr);
}

// Names relative to the destination, when the thread works in it, may not
// be absolute either.
archive* NewDiskWriter(bool relativeNames)
{
    archive* writer = archive_write_disk_new();
    archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                               ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               (relativeNames ? ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS : 0));
    return writer;
}

} // namespace

CUnrarObject::CUnrarObject() = default;

CUnrarObject::~CUnrarObject()
{
    Close();
}

void CUnrarObject::Close()
{
    if (m_hArchive != nullptr)
        archive_read_free(m_hArchive);
    m_hArchive = nullptr;
    m_volumes.clear();
}

void CUnrarObject::Open(std::string path)
{
    Close();
    m_strArchive = std::move(path);
    if (m_strArchive.empty() || m_strArchive.size() >= PATH_MAX)
        return;
    const Utf8ThreadLocale utf8; // see ExtractEntries

    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_set_open_callback(reader, &CUnrarObject::OpenVolume);
    archive_read_set_read_callback(reader, &CUnrarObject::ReadVolume);
    archive_read_set_close_callback(reader, &CUnrarObject::CloseVolume);
    archive_read_set_switch_callback(reader, &CUnrarObject::SwitchVolume);
    m_nArchiveBytes = 0;
    m_nBytesRead = 0;
    for (const std::string& name : ListVolumes(m_strArchive)) {
        struct stat info {};
        if (::stat(name.c_str(), &info) == 0)
            m_nArchiveBytes += info.st_size;
        m_volumes.push_back(std::make_unique<Volume>(this, name));
        archive_read_append_callback_data(reader, m_volumes.back().get());
    }
    if (archive_read_open1(reader) == ARCHIVE_OK)
        m_hArchive = reader;
    else {
        archive_read_free(reader);
        m_volumes.clear();
    }
}

int CUnrarObject::Extract(CUnrarObject* object)
{
    if (object == nullptr)
        return UNRAR_NO_OBJECT;
    if (object->m_hArchive == nullptr)
        return UNRAR_FAILED;
    object->m_arrArchiveFiles.push_back(object->m_strArchive);
    object->Show("-Unpacking " + FileNameOf(object->m_strArchive));
    object->ReportProgress();
    if (object->ExtractEntries() != UNRAR_COMPLETED)
        return UNRAR_FAILED;
    object->Complete();
    return UNRAR_COMPLETED;
}

int CUnrarObject::ExtractEntries()
{
    // The RAR 4 reader converts a Unicode name, and takes a symbolic link's
    // target, in the thread's locale: with a UTF-8 one it holds every name.
    const Utf8ThreadLocale utf8;
    // The writer is given names relative to the destination, opened once:
    // it refuses a link on their way, and the names above the destination
    // (the path may lead through a descriptor, /proc/self/fd/N/) play no
    // part. Only where the thread cannot work there does it take the whole
    // path, without links.
    const ThreadWorkingFolder inDestination(m_strDestFolder);
    const std::string folder = inDestination.Entered() ? std::string() : ResolvedFolder(m_strDestFolder);
    if (!inDestination.Entered() && folder.empty())
        return UNRAR_FAILED;
    archive* writer = NewDiskWriter(inDestination.Entered());
    ArchiveLinks links;
    int outcome = UNRAR_FAILED;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(m_hArchive, &entry);
        if (status == ARCHIVE_EOF) {
            outcome = UNRAR_COMPLETED;
            break;
        }
        if (status < ARCHIVE_WARN || !ExtractEntry(writer, entry, folder, links))
            break;
    }
    archive_write_free(writer);
    // Every announced volume must have been read: a missing one, or one the
    // reader never reached (it stops at a RAR 4 end block unless a file runs
    // on), means entries were left out.
    for (const auto& volume : m_volumes) {
        if (!volume->opened)
            outcome = UNRAR_FAILED;
    }
    if (outcome == UNRAR_COMPLETED &&
        !links.WriteContents(folder, [this](const std::string& name) { ShowExtracted(name); }))
        outcome = UNRAR_FAILED;
    return outcome;
}

bool CUnrarObject::ExtractEntry(archive* writer, archive_entry* entry, const std::string& folder, ArchiveLinks& links)
{
    if (archive_entry_is_encrypted(entry))
        return false;
    if (IsLink(entry))
        return AddLink(entry, links);
    std::string storedName = StoredName(entry) != nullptr ? StoredName(entry) : "";
    std::string path;
    if (!RebaseEntry(entry, folder, path))
        return false;
    if (archive_write_header(writer, entry) < ARCHIVE_WARN)
        return false;
    if (archive_entry_filetype(entry) == AE_IFREG && !CopyData(writer, entry)) {
        // The writer would pad the incomplete file with zeros to its declared
        // size; leave no such file behind.
        ::unlink(path.c_str());
        return false;
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
        return false;
    if (archive_entry_filetype(entry) == AE_IFREG)
        links.AddFile(storedName);
    ShowExtracted(storedName);
    return true;
}

void CUnrarObject::ShowExtracted(const std::string& storedName) const
{
    Show("        ==> " + storedName + " Extracted");
}

bool CUnrarObject::CopyData(archive* writer, archive_entry* entry)
{
    la_int64_t copied = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(m_hArchive, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN || (m_pAbort != nullptr && *m_pAbort))
            return false;
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return false;
        copied += static_cast<la_int64_t>(size);
    }
    // Data that ends early (a volume is missing) is no error to the reader.
    return !archive_entry_size_is_set(entry) || copied == archive_entry_size(entry);
}

void CUnrarObject::Complete()
{
    Show("Success!");
    // The reader may stop at the end block without asking for what follows it.
    m_nBytesRead = m_nArchiveBytes;
    ReportProgress();
    if (m_bDeleteArchive) {
        Close();
        for (const std::string& path : m_arrArchiveFiles)
            ::unlink(path.c_str());
    }
    m_strArchive.clear();
    m_strDestFolder.clear();
}

void CUnrarObject::Show(const std::string& line) const
{
    if (m_output && !line.empty())
        m_output(line);
}

void CUnrarObject::ReportProgress() const
{
    if (m_progress)
        m_progress(m_nBytesRead, m_nArchiveBytes);
}

int CUnrarObject::OpenVolume(archive* reader, void* data)
{
    auto* volume = static_cast<Volume*>(data);
    volume->fd = ::open(volume->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (volume->fd < 0) {
        archive_set_error(reader, errno, "cannot open volume %s", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    volume->opened = true;
    if (!volume->buffer)
        volume->buffer = std::make_unique<char[]>(kReadBlock);
    return ARCHIVE_OK;
}

long CUnrarObject::ReadVolume(archive* reader, void* data, const void** buffer)
{
    auto* volume = static_cast<Volume*>(data);
    *buffer = volume->buffer.get();
    ssize_t n;
    do
        n = ::read(volume->fd, volume->buffer.get(), kReadBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        archive_set_error(reader, errno, "cannot read %s", volume->path.c_str());
    if (n > 0) {
        volume->owner->m_nBytesRead += n;
        volume->owner->ReportProgress();
    }
    return static_cast<long>(n);
}

int CUnrarObject::CloseVolume(archive*, void* data)
{
    auto* volume = static_cast<Volume*>(data);
    if (volume->fd >= 0)
        ::close(volume->fd);
    volume->fd = -1;
    return ARCHIVE_OK;
}

int CUnrarObject::SwitchVolume(archive* reader, void* from, void* to)
{
    CloseVolume(reader, from);
    auto* next = static_cast<Volume*>(to);
    int status = OpenVolume(reader, to);
    if (status == ARCHIVE_OK) {
        // The volume notification: this file belongs to the set.
        next->owner->m_arrArchiveFiles.push_back(next->path);
        next->owner->Show("-Unpacking " + FileNameOf(next->path));
    }
    return status;
}
