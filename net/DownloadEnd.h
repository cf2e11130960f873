#pragma once
// How one download ended, as the parts of the download tell it to each other.
// Callers see it as one number (DownloadResultCode, net/HttpDownload.h); here
// every end is a kind of its own, and what caused it travels beside it.

struct DownloadEnd {
    enum class Kind {
        Complete,        // the file holds its whole length (fetched, resumed or found current)
        SizeMismatch,    // the transfer ended, but not at the file's length
        Unreachable,     // nothing answered at the host and port
        Status,          // the server answered another status (status)
        NoStatus,        // a peer answered without a readable status line
        NoContentLength, // a 200 without a length
        TooLarge,        // over the ceiling (DownloadCeiling)
        NoSpace,         // the staging folder's file system lacks the room
        LocalFileFailed, // the local file could not be made or written (error)
        Transport,       // libcurl failed (curlCode); shown to the user unless aborted
        StartOver,       // the answer did not fit the kept part: the whole file is to be asked for
    };

    Kind kind = Kind::Complete;
    long status = 0;  // Status: the HTTP status
    int curlCode = 0; // Transport: the libcurl code
    int error = 0;    // LocalFileFailed: the errno of the failed call

    static DownloadEnd Of(Kind kind) { return DownloadEnd{kind}; }
    static DownloadEnd OfStatus(long status) { return DownloadEnd{Kind::Status, status}; }
    static DownloadEnd OfTransport(int code) { return DownloadEnd{Kind::Transport, 0, code}; }
    static DownloadEnd OfLocalFile(int error) { return DownloadEnd{Kind::LocalFileFailed, 0, 0, error}; }
};
