#include "net/HttpDownload.h"

#include "net/DownloadRequest.h"
#include "net/KeptDownload.h"
#include "net/Reachability.h"
#include "platform/StagingFolder.h"

#include <cerrno>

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

int DownloadFile(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag,
                 const DownloadProgress& progress, DownloadOutcome* outcome, const DownloadErrorShow& showError,
                 long stallSeconds, long long ceiling)
{
    DownloadOutcome ended;
    if (!IsReachable(url)) {
        ended.end = DownloadEnd::Of(DownloadEnd::Kind::Unreachable);
    } else {
        // Opened once: every name below is looked up in this folder.
        std::string name;
        const StagingFolder folder = StagingFolder::OfFile(localPath, name);
        const int folderError = folder.IsOpen() ? 0 : errno;
        KeptDownload kept(url, folder, name);
        const Transfer::Target target{url, folder, name, folderError, kept, abortFlag, progress, ceiling};
        Fetched fetched = Fetch(target, showError, stallSeconds);
        if (fetched.end.kind == DownloadEnd::Kind::StartOver) {
            // Nothing of the answer was used; the kept bytes are replaced once
            // the whole file's 200 arrives, as without a record.
            kept.StartOver();
            fetched = Fetch(target, showError, stallSeconds);
            fetched.outcome.startedOver = true;
        }
        ended = fetched.outcome;
        ended.end = fetched.end;
        ended.keptDistrusted = kept.Distrusted();
    }
    if (outcome != nullptr)
        *outcome = ended;
    return DownloadResultCode(ended.end);
}
