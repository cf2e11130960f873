#include "net/HttpDownload.h"

#include "net/DownloadRecord.h"
#include "net/FileDigest.h"
#include "net/KeptDownload.h"
#include "platform/EnvironmentNumber.h"
#include "platform/StagingFolder.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kConnectTimeoutMs = 2000;
constexpr int kConnectRetries = 1;
// See DownloadStallSeconds.
constexpr long kStallBytesPerSecond = 1024;
// A shorter stall limit in seconds, when set (tests wait less).
constexpr const char* kStallTimeoutVariable = "FENROW_STALL_SECONDS";
// While a body streams its record is renewed after every this many bytes, so
// that a program killed half way leaves a part the next run can verify and
// resume (a few MiB at most are fetched again).
constexpr long long kRecordEveryBytes = 8LL * 1024 * 1024;
// See DownloadCeiling.
constexpr const char* kCeilingVariable = "FENROW_DOWNLOAD_CEILING";
constexpr const char* kAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";

// A positive value of variable no greater than largest; largest otherwise.
long long LowerLimit(const char* variable, long long largest)
{
    return EnvironmentNumber(variable, 1, largest).value_or(largest);
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UserAgent()
{
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "Fenrow";
    std::string name(path, static_cast<std::size_t>(length));
    return name.substr(name.rfind('/') + 1);
}

struct HostAndPort {
    std::string host;
    std::string port;
};

bool SplitUrl(const std::string& url, HostAndPort& out)
{
    CURLU* handle = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        out.host = host;
        out.port = port;
        // An IPv6 literal comes in brackets.
        if (out.host.size() > 2 && out.host.front() == '[')
            out.host = out.host.substr(1, out.host.size() - 2);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return ok;
}

bool ConnectWithin(const addrinfo& address, int timeoutMs)
{
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&waiting, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0;
    }
    ::close(fd);
    return connected;
}

// A plain TCP connect to the URL's host and port: is anything there at all?
bool IsReachable(const std::string& url)
{
    HostAndPort target;
    if (!SplitUrl(url, target))
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &addresses) != 0)
        return false;
    bool reachable = false;
    for (addrinfo* it = addresses; it != nullptr && !reachable; it = it->ai_next)
        reachable = ConnectWithin(*it, static_cast<int>(kConnectTimeoutMs));
    ::freeaddrinfo(addresses);
    return reachable;
}

// One transfer: the local file is touched only once the head of an answer
// that is used has arrived: a 200's (the file replaced) or a 206's that
// continues the kept part (appended to).
class Transfer {
public:
    Transfer(CURL* curl, const std::string& url, const StagingFolder& folder, const std::string& name,
             const KeptDownload& kept, const std::atomic<BOOL>* abortFlag, const DownloadProgress& progress,
             const DownloadErrorShow& showError, long long ceiling)
        : m_curl(curl), m_url(url), m_folder(folder), m_name(name), m_kept(kept), m_abortFlag(abortFlag),
          m_progress(progress), m_showError(showError), m_ceiling(ceiling)
    {
    }
    ~Transfer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The download's result code once libcurl has returned code; what the
    // file now holds is recorded for the next run.
    int Finish(CURLcode code)
    {
        const int result = Result(code);
        if (result == DOWNLOAD_TOO_LARGE)
            DiscardFile();
        else
            KeepRecord();
        return result;
    }

    // The answer did not fit the kept part: the whole file must be asked for.
    bool StartsOver() const { return m_startOver; }
    const DownloadOutcome& Outcome() const { return m_outcome; }

    bool NeverConnected() const
    {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(m_curl, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime == 0 && !m_started;
    }

    char m_error[CURL_ERROR_SIZE] = {};

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->WriteBody(data, size * count);
    }

    // The end of a used answer's header block is the moment the local file
    // is replaced or appended to, whatever happens to the body afterwards.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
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

    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const std::atomic<BOOL>* flag = static_cast<Transfer*>(self)->m_abortFlag;
        return flag != nullptr && *flag ? 1 : 0;
    }

private:
    // The answers whose head says what their body is for; any other (a
    // redirect on the way, a failure) is decided by its status at the end.
    static bool DecidedByItsHead(long status)
    {
        return status == 200 || status == 206 || status == 304 || status == 412 || status == 416;
    }

    int Result(CURLcode code)
    {
        if (m_stopped)
            return m_result;
        // libcurl refused a Content-Length over the ceiling before any body.
        if (code == CURLE_FILESIZE_EXCEEDED) {
            m_outcome.neededBytes = ContentLength();
            return DOWNLOAD_TOO_LARGE;
        }
        // A connection closed before Content-Length bytes is a short body.
        if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
            if (!m_started && !BeginBody())
                return m_result;
            return m_written == m_expected ? 200 : DOWNLOAD_SIZE_MISMATCH;
        }
        if (StatusUnreadable(code))
            return DOWNLOAD_NO_STATUS;
        return TransportFailure(code);
    }

    // Status first, then the local file, then the expected size.
    bool BeginBody()
    {
        m_started = true;
        m_head.status = Status();
        m_head.contentLength = ContentLength();
        switch (m_kept.Judge(m_head)) {
        case KeptDownload::Use::Unchanged:
            return KeepUnchanged();
        case KeptDownload::Use::Append:
            return OpenToAppend();
        case KeptDownload::Use::StartOver:
            m_startOver = true;
            return Stop(0);
        case KeptDownload::Use::AsWhole:
            break;
        }
        if (m_head.status != 200)
            return Stop(static_cast<int>(m_head.status));
        return OpenWhole();
    }

    // The kept copy is the server's file: it is complete as it stands.
    bool KeepUnchanged()
    {
        m_outcome.way = DownloadOutcome::Way::Unchanged;
        m_written = m_expected = m_kept.KeptLength();
        Report();
        return Stop(200);
    }

    bool OpenWhole()
    {
        if (m_head.contentLength > m_ceiling)
            return TooLarge(m_head.contentLength);
        if (!HasRoomFor(m_head.contentLength, ReplacedBytes()))
            return Stop(DOWNLOAD_NO_SPACE);
        // The old record must never describe the new file's bytes.
        DownloadRecord::Forget(m_folder, m_name);
        m_fd = OpenForWhole();
        if (m_fd < 0)
            return Stop(DOWNLOAD_LOCAL_FILE_FAILED);
        if (m_head.contentLength < 0)
            return Stop(DOWNLOAD_NO_CONTENT_LENGTH);
        m_expected = m_head.contentLength;
        m_digest = Sha256Digest();
        m_recordedAt = 0;
        Report();
        return true;
    }

    // A new file in place of whatever had the name (a link is replaced, not
    // followed). A device or a pipe named as the target is written as it is:
    // nothing of it is kept for a next run.
    int OpenForWhole() const
    {
        struct stat there {};
        if (m_folder.Stat(m_name, there) && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode))
            return ::openat(m_folder.Get(), m_name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        return m_folder.ReplaceWithNewFile(m_name);
    }

    // What replacing the file there gives back: its blocks, when it is a
    // file of ours.
    long long ReplacedBytes() const
    {
        struct stat there {};
        if (!m_folder.Stat(m_name, there) || !S_ISREG(there.st_mode))
            return 0;
        return static_cast<long long>(there.st_blocks) * 512;
    }

    // The announced length against the staging folder's free space, before
    // the body: a disk that fills half way would leave a useless part and
    // no room for anything else. An unknown length or free space passes.
    bool HasRoomFor(long long needed, long long reclaimed)
    {
        const long long free = m_folder.FreeBytes();
        if (needed < 0 || free < 0 || needed <= free + reclaimed)
            return true;
        m_outcome.neededBytes = needed;
        m_outcome.freeBytes = free;
        return false;
    }

    bool TooLarge(long long needed)
    {
        m_outcome.neededBytes = needed;
        return Stop(DOWNLOAD_TOO_LARGE);
    }

    // Written every few MiB and once the transfer ends, complete or cut off,
    // with the SHA-256 of the bytes written so far: a part is resumed, and a
    // complete file used again, only while it begins with these bytes. Only
    // a file of its own is worth a record.
    void KeepRecord()
    {
        struct stat info {};
        if (m_fd < 0 || m_expected < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
            return;
        m_recordedAt = m_written;
        DownloadRecord record;
        if (m_outcome.way == DownloadOutcome::Way::Resumed && m_kept.Record()) {
            record = *m_kept.Record();
        } else {
            if (m_head.contentLength < 0)
                return;
            record.url = m_url;
            record.length = m_expected;
            record.etag = m_head.etag;
            record.lastModified = m_head.lastModified;
            record.date = m_head.date;
        }
        record.kept = static_cast<long long>(m_written);
        record.sha256 = m_digest.Hex();
        if (record.sha256.empty() || !record.HasValidators())
            return;
        (void)record.Write(m_folder, m_name); // without it the next run fetches the file whole
    }

    // A file over the ceiling is of no use, and must not hold the disk.
    void DiscardFile()
    {
        if (m_fd < 0)
            return;
        ::close(m_fd);
        m_fd = -1;
        m_folder.Remove(m_name);
        DownloadRecord::Forget(m_folder, m_name);
    }

    bool OpenToAppend()
    {
        const long long kept = m_kept.KeptLength();
        if (m_kept.RecordedLength() > m_ceiling)
            return TooLarge(m_kept.RecordedLength());
        if (!HasRoomFor(m_head.contentLength, 0))
            return Stop(DOWNLOAD_NO_SPACE);
        m_fd = m_folder.OpenOwnFile(m_name, O_RDWR);
        if (m_fd < 0) {
            m_startOver = true;
            return Stop(0);
        }
        // Replaced since its bytes were checked: what is there is no longer
        // the part asked about. What follows the checked bytes (written
        // after the record was renewed) is not used.
        struct stat info {};
        if (::fstat(m_fd, &info) != 0 || !m_kept.IsTheCheckedFile(info) || info.st_size < kept ||
            ::ftruncate(m_fd, kept) != 0 || ::lseek(m_fd, kept, SEEK_SET) != kept) {
            ::close(m_fd);
            m_fd = -1;
            m_startOver = true;
            return Stop(0);
        }
        m_outcome.way = DownloadOutcome::Way::Resumed;
        m_outcome.resumedAt = kept;
        m_written = kept;
        m_recordedAt = kept;
        m_digest = m_kept.KeptDigest();
        m_expected = m_kept.RecordedLength();
        Report();
        return true;
    }

    bool Stop(int result)
    {
        m_stopped = true;
        m_result = result;
        return false;
    }

    size_t WriteBody(const char* data, size_t size)
    {
        if (!m_started && !BeginBody())
            return 0;
        // Counted as it streams: a server that sends no length, or a false
        // one, is stopped at the ceiling.
        if (m_written + static_cast<curl_off_t>(size) > m_ceiling) {
            TooLarge(static_cast<long long>(m_written) + static_cast<long long>(size));
            return 0;
        }
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(m_fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        m_written += static_cast<curl_off_t>(done);
        m_digest.Add(data, done);
        if (m_written - m_recordedAt >= kRecordEveryBytes)
            KeepRecord();
        Report();
        // A failed write cannot be made good; it is the disk's fault, not the
        // network's.
        if (done < size)
            Stop(DOWNLOAD_LOCAL_FILE_FAILED);
        return done;
    }

    long Status() const
    {
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    long long ContentLength() const
    {
        curl_off_t length = -1;
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return static_cast<long long>(length);
    }

    // A peer answered, but not with a status line libcurl could read (it
    // takes such an answer for HTTP/0.9, which it refuses).
    bool StatusUnreadable(CURLcode code) const
    {
        if (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_WEIRD_SERVER_REPLY)
            return false;
        char* peer = nullptr;
        curl_easy_getinfo(m_curl, CURLINFO_PRIMARY_IP, &peer);
        return Status() == 0 && peer != nullptr && *peer != '\0';
    }

    void Report() const
    {
        if (m_progress)
            m_progress(static_cast<long long>(m_written), static_cast<long long>(m_expected));
    }

    // Without a front end to show it, the error goes to standard error.
    void ShowError(const std::string& text) const
    {
        if (m_showError)
            m_showError(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    }

    int TransportFailure(CURLcode code)
    {
        if (code != CURLE_ABORTED_BY_CALLBACK)
            ShowError(m_error[0] != '\0' ? m_error : curl_easy_strerror(code));
        return DOWNLOAD_TRANSPORT_ERROR_BASE + static_cast<int>(code);
    }

    CURL* m_curl;
    std::string m_url;
    const StagingFolder& m_folder;
    std::string m_name;
    const KeptDownload& m_kept;
    const std::atomic<BOOL>* m_abortFlag;
    const DownloadProgress& m_progress;
    const DownloadErrorShow& m_showError;
    const long long m_ceiling;
    AnswerHead m_head;
    DownloadOutcome m_outcome;
    int m_fd = -1;
    Sha256Digest m_digest;       // of the file's bytes written so far
    curl_off_t m_recordedAt = 0; // the bytes the record last named
    bool m_started = false;
    bool m_stopped = false;
    bool m_startOver = false;
    int m_result = 0;
    curl_off_t m_expected = 0;
    curl_off_t m_written = 0;
};

curl_slist* RequestHeaders(const KeptDownload& kept)
{
    curl_slist* headers = curl_slist_append(nullptr, kAcceptHeader);
    // Always from the server, never from a cache on the way.
    headers = curl_slist_append(headers, "Pragma: no-cache");
    for (const std::string& header : kept.RequestHeaders())
        headers = curl_slist_append(headers, header.c_str());
    return headers;
}

void ConfigureRequest(CURL* curl, const std::string& url, curl_slist* headers, Transfer& transfer,
                      const std::string& agent, long stallSeconds, long long ceiling)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    // A Content-Length over the ceiling fails before the body; the body's own
    // count (Transfer) catches one without a length, or with a false one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ceiling));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as the Windows client does, never away from https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Full certificate and host name checks; a private CA comes through the
    // usual OpenSSL variable.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.m_error);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

struct Fetched {
    int result = 0;
    bool startOver = false;
    DownloadOutcome outcome;
};

// One request for what kept says to ask, with its retry of the connect.
Fetched Fetch(const std::string& url, const StagingFolder& folder, const std::string& name, const KeptDownload& kept,
              const std::atomic<BOOL>* abortFlag, const DownloadProgress& progress, const DownloadErrorShow& showError,
              long stallSeconds, long long ceiling)
{
    const std::string agent = UserAgent();
    curl_slist* headers = RequestHeaders(kept);
    Fetched fetched;
    for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            fetched.result = DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_FAILED_INIT;
            break;
        }
        Transfer transfer(curl, url, folder, name, kept, abortFlag, progress, showError, ceiling);
        ConfigureRequest(curl, url, headers, transfer, agent, stallSeconds, ceiling);
        CURLcode code = curl_easy_perform(curl);
        bool retry = (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT) && transfer.NeverConnected() &&
                     attempt < kConnectRetries;
        if (!retry) {
            fetched.result = transfer.Finish(code);
            fetched.startOver = transfer.StartsOver();
            fetched.outcome = transfer.Outcome();
        }
        curl_easy_cleanup(curl);
        if (!retry)
            break;
    }
    curl_slist_free_all(headers);
    return fetched;
}

} // namespace

long long DownloadCeiling()
{
    return LowerLimit(kCeilingVariable, kLargestDownload);
}

long DownloadStallSeconds()
{
    return static_cast<long>(LowerLimit(kStallTimeoutVariable, kDownloadStallSeconds));
}

int DownloadFile(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag,
                 const DownloadProgress& progress, DownloadOutcome* outcome, const DownloadErrorShow& showError,
                 long stallSeconds, long long ceiling)
{
    if (!IsReachable(url))
        return DOWNLOAD_UNREACHABLE;
    InitCurlOnce();
    // Opened once: every name below is looked up in this folder.
    std::string name;
    const StagingFolder folder = StagingFolder::OfFile(localPath, name);
    KeptDownload kept(url, folder, name);
    Fetched fetched = Fetch(url, folder, name, kept, abortFlag, progress, showError, stallSeconds, ceiling);
    if (fetched.startOver) {
        // Nothing of the answer was used; the kept bytes are replaced once
        // the whole file's 200 arrives, as without a record.
        kept.StartOver();
        fetched = Fetch(url, folder, name, kept, abortFlag, progress, showError, stallSeconds, ceiling);
        fetched.outcome.startedOver = true;
    }
    fetched.outcome.keptDistrusted = kept.Distrusted();
    if (outcome != nullptr)
        *outcome = fetched.outcome;
    return fetched.result;
}
