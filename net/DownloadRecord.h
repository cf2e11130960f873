#pragma once
// What the server said about a downloaded file, kept beside it in a small
// text file (the file's name plus ".download"), so that the next run can ask
// whether the file changed and skip it, or resume a file that was cut off.
//
//     Fenrow download record 1
//     url=http://host/ftp/Ro_RES/RO_RES.rar
//     length=48213504
//     etag="5f3a1c-2dfa000"
//     last-modified=Tue, 03 Mar 2026 10:00:00 GMT
//     date=Tue, 03 Mar 2026 10:00:05 GMT
//     check=8c1f0a33d2e97b41
//
// The check is a 64-bit FNV-1a sum of every byte above its line. A record
// that is cut short, changed, too long or otherwise unreadable is no record:
// the file is then fetched whole, as if nothing were kept.
#include <optional>
#include <string>

class DownloadRecord {
public:
    std::string url;          // what was asked for: another address's answers say nothing of this file
    long long length = -1;    // the whole file's length (the 200's Content-Length)
    std::string etag;         // as sent, quotes and a weak "W/" included; empty when none
    std::string lastModified; // the HTTP date as sent; empty when none
    std::string date;         // the answer's Date, which tells whether Last-Modified may resume a file

    // An ETag or a Last-Modified to ask with.
    bool HasValidators() const { return !etag.empty() || !lastModified.empty(); }
    // What If-Range may carry: a strong ETag, else a Last-Modified at least a
    // second older than the answer that sent it (a file changed twice within
    // that second would otherwise pass for the same); empty when neither.
    std::string RangeValidator() const;

    // The record kept for the file at localPath, when there is a readable one.
    static std::optional<DownloadRecord> Read(const std::string& localPath);
    // Replaces the record for localPath as a whole (written beside it, then
    // renamed over it); false when it could not be written, or holds a value
    // that a line cannot carry.
    bool Write(const std::string& localPath) const;
    // Removes the record for localPath, if any.
    static void Forget(const std::string& localPath);
    static std::string PathFor(const std::string& localPath);
};
