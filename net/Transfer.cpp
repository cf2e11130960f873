#include "net/Transfer.h"

#include "net/DownloadLimits.h"
#include "platform/StagingFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The answers whose head says what their body is for; any other (a
// redirect on the way, a failure) is decided by its status at the end.
bool DecidedByItsHead(long status)
{
    return status == 200 || status == 206 || status == 304 || status == 412 || status == 416;
}

} // namespace

Transfer::Transfer(CURL* curl, const Target& target)
    : m_curl(curl), m_target(target), m_keeper(target.folder, target.name)
{
}

Transfer::~Transfer()
{
    // The digest reads the file: it ends before the file is closed.
    m_keeper.StopFollowing();
    if (m_fd >= 0)
        ::close(m_fd);
}

void Transfer::Attach()
{
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
}

DownloadEnd Transfer::Finish(CURLcode code)
{
    const DownloadEnd end = Result(code);
    if (end.kind == DownloadEnd::Kind::TooLarge)
        DiscardFile();
    else
        m_keeper.Finish(static_cast<long long>(m_written));
    return end;
}

bool Transfer::NeverConnected() const
{
    curl_off_t connectTime = 0;
    curl_easy_getinfo(m_curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    return connectTime == 0 && !m_started;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self)
{
    return static_cast<Transfer*>(self)->WriteBody(data, size * count);
}

// The end of a used answer's header block is the moment the local file is
// replaced or appended to, whatever happens to the body afterwards.
size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        if (!transfer->m_started && DecidedByItsHead(transfer->Status()) && !transfer->BeginBody())
            return 0;
    } else {
        transfer->m_head.TakeLine(line);
    }
    return line.size();
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const std::atomic<BOOL>* flag = static_cast<Transfer*>(self)->m_target.abortFlag;
    return flag != nullptr && *flag ? 1 : 0;
}

DownloadEnd Transfer::Result(CURLcode code)
{
    if (m_stopped)
        return *m_stopped;
    // libcurl refused a Content-Length over the ceiling before any body.
    if (code == CURLE_FILESIZE_EXCEEDED) {
        m_outcome.neededBytes = ContentLength();
        return DownloadEnd::Of(DownloadEnd::Kind::TooLarge);
    }
    // A connection closed before Content-Length bytes is a short body.
    if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
        if (!m_started && !BeginBody())
            return *m_stopped;
        return DownloadEnd::Of(m_written == m_expected ? DownloadEnd::Kind::Complete : DownloadEnd::Kind::SizeMismatch);
    }
    if (StatusUnreadable(code))
        return DownloadEnd::Of(DownloadEnd::Kind::NoStatus);
    return DownloadEnd::OfTransport(static_cast<int>(code));
}

// Status first, then the local file, then the expected size.
bool Transfer::BeginBody()
{
    m_started = true;
    m_head.status = Status();
    m_head.contentLength = ContentLength();
    switch (m_target.kept.Judge(m_head)) {
    case KeptDownload::Use::Unchanged:
        return KeepUnchanged();
    case KeptDownload::Use::Append:
        return OpenToAppend();
    case KeptDownload::Use::StartOver:
        return StartOver();
    case KeptDownload::Use::AsWhole:
        break;
    }
    if (m_head.status != 200)
        return Stop(DownloadEnd::OfStatus(m_head.status));
    return OpenWhole();
}

// The kept copy is the server's file: it is complete as it stands.
bool Transfer::KeepUnchanged()
{
    m_outcome.way = DownloadOutcome::Way::Unchanged;
    m_written = m_expected = m_target.kept.KeptLength();
    m_keeper.Readdress(*m_target.kept.Record(), m_target.url);
    Report();
    return Stop(DownloadEnd::Of(DownloadEnd::Kind::Complete));
}

bool Transfer::OpenWhole()
{
    if (m_head.contentLength > m_target.ceiling)
        return TooLarge(m_head.contentLength);
    if (!HasRoomFor(m_head.contentLength, ReplacedBytes()))
        return Stop(DownloadEnd::Of(DownloadEnd::Kind::NoSpace));
    m_keeper.ForgetOld();
    m_fd = OpenForWhole();
    if (m_fd < 0)
        return FailLocally(m_target.folder.IsOpen() ? errno : m_target.folderError);
    if (m_head.contentLength < 0)
        return Stop(DownloadEnd::Of(DownloadEnd::Kind::NoContentLength));
    m_expected = m_head.contentLength;
    DownloadRecord record;
    record.url = m_target.url;
    record.length = m_expected;
    record.etag = m_head.etag;
    record.lastModified = m_head.lastModified;
    record.date = m_head.date;
    m_keeper.Follow(m_fd, 0, Sha256Digest(), record);
    Report();
    return true;
}

// A new file in place of whatever had the name (a link is replaced, not
// followed). A device or a pipe named as the target is written as it is:
// nothing of it is kept for a next run.
int Transfer::OpenForWhole() const
{
    struct stat there {};
    if (m_target.folder.Stat(m_target.name, there) && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
        return ::openat(m_target.folder.Get(), m_target.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    return m_target.folder.ReplaceWithNewFile(m_target.name);
}

// What replacing the file there gives back: its blocks, when it is a file
// of ours.
long long Transfer::ReplacedBytes() const
{
    struct stat there {};
    if (!m_target.folder.Stat(m_target.name, there) || !S_ISREG(there.st_mode))
        return 0;
    return static_cast<long long>(there.st_blocks) * 512;
}

// The announced length against the staging folder's free space, before the
// body: a disk that fills half way would leave a useless part and no room
// for anything else. An unknown length or free space passes.
bool Transfer::HasRoomFor(long long needed, long long reclaimed)
{
    const long long free = m_target.folder.FreeBytes();
    if (needed < 0 || free < 0 || needed <= free + reclaimed)
        return true;
    m_outcome.neededBytes = needed;
    m_outcome.freeBytes = free;
    return false;
}

bool Transfer::TooLarge(long long needed)
{
    m_outcome.neededBytes = needed;
    return Stop(DownloadEnd::Of(DownloadEnd::Kind::TooLarge));
}

// A file over the ceiling is of no use, and must not hold the disk.
void Transfer::DiscardFile()
{
    m_keeper.Drop();
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_target.folder.Remove(m_target.name);
}

bool Transfer::OpenToAppend()
{
    const KeptDownload& kept = m_target.kept;
    const long long keptLength = kept.KeptLength();
    if (kept.RecordedLength() > m_target.ceiling)
        return TooLarge(kept.RecordedLength());
    if (!HasRoomFor(m_head.contentLength, 0))
        return Stop(DownloadEnd::Of(DownloadEnd::Kind::NoSpace));
    m_fd = m_target.folder.OpenOwnFile(m_target.name, O_RDWR);
    if (m_fd < 0)
        return StartOver();
    // Replaced since its bytes were checked: what is there is no longer the
    // part asked about. What follows the checked bytes (written after the
    // record was renewed) is not used.
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !kept.IsTheCheckedFile(info) || info.st_size < keptLength ||
        ::ftruncate(m_fd, keptLength) != 0 || ::lseek(m_fd, keptLength, SEEK_SET) != keptLength) {
        ::close(m_fd);
        m_fd = -1;
        return StartOver();
    }
    m_outcome.way = DownloadOutcome::Way::Resumed;
    m_outcome.resumedAt = keptLength;
    m_written = keptLength;
    m_expected = kept.RecordedLength();
    // The record now names the address this part came from (it may have
    // been kept over the other scheme).
    DownloadRecord record = *kept.Record();
    record.url = m_target.url;
    m_keeper.Follow(m_fd, keptLength, kept.KeptDigest(), record);
    Report();
    return true;
}

// Nothing of this answer is used; the caller asks for the whole file.
bool Transfer::StartOver()
{
    return Stop(DownloadEnd::Of(DownloadEnd::Kind::StartOver));
}

bool Transfer::FailLocally(int error)
{
    return Stop(DownloadEnd::OfLocalFile(error));
}

bool Transfer::Stop(const DownloadEnd& end)
{
    m_stopped = end;
    return false;
}

size_t Transfer::WriteBody(const char* data, size_t size)
{
    if (!m_started && !BeginBody())
        return 0;
    // Counted as it streams: a server that sends no length, or a false one,
    // is stopped at the ceiling.
    if (m_written + static_cast<curl_off_t>(size) > m_target.ceiling) {
        TooLarge(static_cast<long long>(m_written) + static_cast<long long>(size));
        return 0;
    }
    size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC; // a write of nothing: the device is full
            break;
        }
        done += static_cast<size_t>(n);
    }
    m_written += static_cast<curl_off_t>(done);
    m_keeper.Written(static_cast<long long>(m_written));
    Report();
    // A failed write cannot be made good; it is the disk's fault, not the
    // network's.
    if (done < size)
        FailLocally(error);
    return done;
}

long Transfer::Status() const
{
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long long Transfer::ContentLength() const
{
    curl_off_t length = -1;
    curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return static_cast<long long>(length);
}

// A peer answered, but not with a status line libcurl could read (it takes
// such an answer for HTTP/0.9, which it refuses).
bool Transfer::StatusUnreadable(CURLcode code) const
{
    if (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_WEIRD_SERVER_REPLY)
        return false;
    char* peer = nullptr;
    curl_easy_getinfo(m_curl, CURLINFO_PRIMARY_IP, &peer);
    return Status() == 0 && peer != nullptr && *peer != '\0';
}

void Transfer::Report() const
{
    if (m_target.progress)
        m_target.progress(static_cast<long long>(m_written), static_cast<long long>(m_expected));
}
