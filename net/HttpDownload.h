#pragma once
// One blocking download of a URL into a local file on the calling thread.
#include "platform/Types.h"

#include <atomic>
#include <functional>
#include <string>

// Result codes besides the HTTP status (200 success, or the failing status):
inline constexpr int DOWNLOAD_SIZE_MISMATCH = 1;   // bytes written differ from Content-Length
inline constexpr int DOWNLOAD_UNREACHABLE = 2;     // nothing answers at the URL's host and port
inline constexpr int DOWNLOAD_NO_STATUS = 0;       // the answer has no readable status line; nothing is shown
// The answer has no Content-Length; the empty local file stays. The value is
// the one the Windows HTTP client gives for a missing header.
inline constexpr int DOWNLOAD_NO_CONTENT_LENGTH = 12150;
// Transport failures: this base plus the libcurl error code, after the error
// was shown to the user. An abort gives the base plus CURLE_ABORTED_BY_CALLBACK
// and shows nothing.
inline constexpr int DOWNLOAD_TRANSPORT_ERROR_BASE = 12000;
// The local file could not be created or written. Negative, so that it never
// reads as a status, a transport code or one of the small codes above (an
// errno of 1 or 2 would pass for a size mismatch or an unreachable server).
inline constexpr int DOWNLOAD_LOCAL_FILE_FAILED = -1;

// Bytes written so far against the announced Content-Length: called with 0
// once the length is known, then after every block written.
using DownloadProgress = std::function<void(long long received, long long length)>;

// Fetches url (http or https) into localPath. The local file is created (an
// existing one truncated) as soon as the status 200 has arrived, and only
// then. When abortFlag is given, the transfer stops as soon as it becomes true.
int DownloadFile(const std::string& url, const std::string& localPath,
                 const std::atomic<BOOL>* abortFlag = nullptr, const DownloadProgress& progress = {});
