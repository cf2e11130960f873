#pragma once
// One blocking download of a URL into a local file on the calling thread.
#include "net/DownloadEnd.h"
#include "net/DownloadLimits.h"
#include "platform/Types.h"

#include <atomic>
#include <functional>
#include <string>

// Result codes besides the HTTP status (200: the file is complete, whether
// fetched, resumed or found current; or the failing status). These are the
// numbers the user reads ("下載檔案錯誤，錯誤碼:N") and the manual lists;
// inside, a download's end is a DownloadEnd (net/DownloadEnd.h).
inline constexpr int DOWNLOAD_SIZE_MISMATCH = 1; // the file's bytes differ from its whole length
inline constexpr int DOWNLOAD_UNREACHABLE = 2;   // nothing answers at the URL's host and port
inline constexpr int DOWNLOAD_NO_STATUS = 0;     // the answer has no readable status line; nothing is shown
// The answer has no Content-Length; the empty local file stays. The value is
// the one the Windows HTTP client gives for a missing header.
inline constexpr int DOWNLOAD_NO_CONTENT_LENGTH = 12150;
// Transport failures: this base plus the libcurl error code, after the error
// was shown to the user. An abort gives the base plus CURLE_ABORTED_BY_CALLBACK
// and shows nothing.
inline constexpr int DOWNLOAD_TRANSPORT_ERROR_BASE = 12000;
// The local file could not be created or written (the errno that said so is
// DownloadOutcome::end.error). Negative, so that it never reads as a status,
// a transport code or one of the small codes above.
inline constexpr int DOWNLOAD_LOCAL_FILE_FAILED = -1;
// The file is larger than any download may be (DownloadCeiling): told by its
// Content-Length, or counted while a body without one (or with a false one)
// streamed. Nothing of it is kept.
inline constexpr int DOWNLOAD_TOO_LARGE = -27;
// The staging folder's file system has not the room for the length the
// server announced; the local file was not touched.
inline constexpr int DOWNLOAD_NO_SPACE = -28;

// The bytes of the whole file held so far against its whole length: called
// once the length is known with where the file starts (0; where a resumed
// file resumes; the length itself for a kept copy that is current), then
// after every block written.
using DownloadProgress = std::function<void(long long received, long long length)>;

// Shows the text of a transport failure (a connection refused or cut, a
// certificate not trusted) to the user and returns once it has been seen.
using DownloadErrorShow = std::function<void(const std::string& text)>;
// Through showError; without it, on standard error.
void ShowDownloadError(const DownloadErrorShow& showError, const std::string& text);

// How a download that ended got its file.
struct DownloadOutcome {
    enum class Way {
        Whole,     // fetched from its first byte (or not at all: see the result)
        Unchanged, // the kept copy was complete and the server said it is current (304)
        Resumed,   // the kept part was continued from resumedAt (206)
    };
    Way way = Way::Whole;
    long long resumedAt = 0;
    // The server's first answer did not fit what was kept (a 206 of another
    // range or length, a 304 for a copy that is not complete, a 416, ...),
    // so the whole file was asked for again.
    bool startedOver = false;
    // A record was kept, but the file beside it no longer held the bytes it
    // describes: nothing of it was used, the file was fetched whole.
    bool keptDistrusted = false;
    // DOWNLOAD_TOO_LARGE, DOWNLOAD_NO_SPACE: the bytes the file needed (the
    // announced length; for a body without one, what had arrived), -1 when
    // unknown; and the free bytes found (DOWNLOAD_NO_SPACE).
    long long neededBytes = -1;
    long long freeBytes = -1;
    // How it ended, with what caused it (the local file's errno, ...).
    DownloadEnd end;
    // The proxy of the last route tried (without any password), empty for
    // none; and how many routes were tried (the proxies the user's settings
    // list for the URL, in order, until one carried the request).
    std::string proxy;
    int routesTried = 0;
    // HTTPS first (DownloadHttpsFirst): the scheme of the request that ended
    // ("https" or "http"); why HTTPS did not bring a file that came over
    // plain HTTP; and whether plain HTTP was refused after HTTPS failed
    // (the host had served that path, or anything, over HTTPS before).
    std::string scheme;
    std::string httpsMiss;
    bool plainRefused = false;
};

// The number a download's end is told as (the codes above, an HTTP status,
// 200 for a complete file).
int DownloadResultCode(const DownloadEnd& end);

// Fetches url (http or https) into localPath. Beside the file a record of what
// the server said about it is kept (see DownloadRecord): a later call for the
// same url asks whether a complete kept copy changed, and skips it when the
// server answers 304, or asks for the rest of a copy that was cut off, and
// appends only a 206 that continues it exactly. A server that sends neither
// ETag nor Last-Modified gets a plain request every time. The local file is
// replaced (truncated) as soon as a status 200 has arrived, and only then.
// When abortFlag is given, the transfer stops as soon as it becomes true. A
// transport failure is shown through showError (without it, on standard
// error) before the call returns. The file and its record are opened through
// their folder and never through a link: a whole file is made new and renamed
// into place, a kept part is appended to only when it is a regular file of
// this user's that still holds the bytes its record describes. A transfer
// stalled for stallSeconds fails (see DownloadStallSeconds); a file over
// ceiling bytes is DOWNLOAD_TOO_LARGE (see DownloadCeiling).
int DownloadFile(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag = nullptr,
                 const DownloadProgress& progress = {}, DownloadOutcome* outcome = nullptr,
                 const DownloadErrorShow& showError = {}, long stallSeconds = DownloadStallSeconds(),
                 long long ceiling = DownloadCeiling());
