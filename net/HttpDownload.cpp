#include "net/HttpDownload.h"

#include "net/DownloadRequest.h"
#include "net/KeptDownload.h"
#include "net/Reachability.h"
#include "platform/StagingFolder.h"

#include <cerrno>
#include <cstdio>

int DownloadResultCode(const DownloadEnd& end)
{
    switch (end.kind) {
    case DownloadEnd::Kind::Complete:
        return 200;
    case DownloadEnd::Kind::SizeMismatch:
        return DOWNLOAD_SIZE_MISMATCH;
    case DownloadEnd::Kind::Unreachable:
        return DOWNLOAD_UNREACHABLE;
    case DownloadEnd::Kind::Status:
        return static_cast<int>(end.status);
    case DownloadEnd::Kind::NoStatus:
        return DOWNLOAD_NO_STATUS;
    case DownloadEnd::Kind::NoContentLength:
        return DOWNLOAD_NO_CONTENT_LENGTH;
    case DownloadEnd::Kind::TooLarge:
        return DOWNLOAD_TOO_LARGE;
    case DownloadEnd::Kind::NoSpace:
        return DOWNLOAD_NO_SPACE;
    case DownloadEnd::Kind::LocalFileFailed:
        return DOWNLOAD_LOCAL_FILE_FAILED;
    case DownloadEnd::Kind::Transport:
        return DOWNLOAD_TRANSPORT_ERROR_BASE + end.curlCode;
    case DownloadEnd::Kind::StartOver:
        break; // never the end of a download: the whole file is asked for then
    }
    return DOWNLOAD_SIZE_MISMATCH;
}

void ShowDownloadError(const DownloadErrorShow& showError, const std::string& text)
{
    if (showError)
        showError(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

namespace {

// A route failed where the next one may succeed: nothing answered at its
// first hop, or the transport failed before any answer was used.
bool RouteFailed(const Fetched& fetched)
{
    if (fetched.end.kind == DownloadEnd::Kind::Unreachable)
        return true;
    return fetched.end.kind == DownloadEnd::Kind::Transport && !fetched.answered &&
           fetched.end.curlCode != CURLE_ABORTED_BY_CALLBACK;
}

// The request by one route, asked again for the whole file when the answer
// did not fit what was kept.
Fetched FetchBy(const ProxyRoute& route, const Transfer::Target& target, KeptDownload& kept, long stallSeconds)
{
    if (!IsReachable(route, target.url))
        return {DownloadEnd::Of(DownloadEnd::Kind::Unreachable), {}, false, {}};
    Fetched fetched = Fetch(target, route, stallSeconds);
    if (fetched.end.kind == DownloadEnd::Kind::StartOver) {
        // Nothing of the answer was used; the kept bytes are replaced once
        // the whole file's 200 arrives, as without a record.
        kept.StartOver();
        fetched = Fetch(target, route, stallSeconds);
        fetched.outcome.startedOver = true;
    }
    return fetched;
}

} // namespace

int DownloadFile(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag,
                 const DownloadProgress& progress, DownloadOutcome* outcome, const DownloadErrorShow& showError,
                 long stallSeconds, long long ceiling)
{
    // Opened once: every name below is looked up in this folder.
    std::string name;
    const StagingFolder folder = StagingFolder::OfFile(localPath, name);
    const int folderError = folder.IsOpen() ? 0 : errno;
    KeptDownload kept(url, folder, name);
    const Transfer::Target target{url, folder, name, folderError, kept, abortFlag, progress, ceiling};
    const std::vector<ProxyRoute> routes = ProxyRoutesFor(url);
    Fetched fetched;
    int tried = 0;
    for (const ProxyRoute& route : routes) {
        fetched = FetchBy(route, target, kept, stallSeconds);
        fetched.outcome.proxy = route.ForLog();
        fetched.outcome.routesTried = ++tried;
        if (!RouteFailed(fetched))
            break;
    }
    // Only the last route's failure is shown: the others had a next one.
    if (fetched.end.kind == DownloadEnd::Kind::Transport && fetched.end.curlCode != CURLE_ABORTED_BY_CALLBACK)
        ShowDownloadError(showError, fetched.errorText);
    DownloadOutcome ended = fetched.outcome;
    ended.end = fetched.end;
    ended.keptDistrusted = kept.Distrusted();
    if (outcome != nullptr)
        *outcome = ended;
    return DownloadResultCode(ended.end);
}
