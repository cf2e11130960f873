#pragma once
// What the server said about a downloaded file, kept beside it in a small
// text file (the file's name plus ".download"), so that the next run can ask
// whether the file changed and skip it, or resume a file that was cut off.
//
//     Fenrow download record 2
//     url=http://host/ftp/Ro_RES/RO_RES.rar
//     length=48213504
//     kept=8388608
//     etag="5f3a1c-2dfa000"
//     last-modified=Tue, 03 Mar 2026 10:00:00 GMT
//     date=Tue, 03 Mar 2026 10:00:05 GMT
//     sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//     check=8c1f0a33d2e97b41
//
// The SHA-256 is that of the file's first `kept` bytes: all of it once it is
// complete, the part a cut transfer left, or, while a transfer runs, what it
// has written so far (the record is renewed every few MiB, so that a killed
// program's part is kept too). A kept file is used again only while it still
// begins with exactly those bytes. The check is a 64-bit FNV-1a sum of every
// byte above its line. A record that is cut short, changed, too long or
// otherwise unreadable is no record, and so is one of an earlier version
// (without the SHA-256): the file is then fetched whole, as if nothing were
// kept. Records are read and written through the file's folder, never
// through a link (see StagingFolder).
#include <optional>
#include <string>

class StagingFolder;

class DownloadRecord {
public:
    std::string url;          // what was asked for: another address's answers say nothing of this file
    long long length = -1;    // the whole file's length (the 200's Content-Length)
    long long kept = -1;      // how many of the file's first bytes the SHA-256 covers (at most length)
    std::string etag;         // as sent, quotes and a weak "W/" included; empty when none
    std::string lastModified; // the HTTP date as sent; empty when none
    std::string date;         // the answer's Date, which tells whether Last-Modified may resume a file
    std::string sha256;       // lower-case hex of the SHA-256 of the file's first kept bytes

    // An ETag or a Last-Modified to ask with.
    bool HasValidators() const { return !etag.empty() || !lastModified.empty(); }
    // What If-Range may carry: a strong ETag, else a Last-Modified at least a
    // second older than the answer that sent it (a file changed twice within
    // that second would otherwise pass for the same); empty when neither.
    std::string RangeValidator() const;

    // The record kept for the file at localPath, when there is a readable one.
    static std::optional<DownloadRecord> Read(const std::string& localPath);
    static std::optional<DownloadRecord> Read(const StagingFolder& folder, const std::string& name);
    // Replaces the record for localPath as a whole (written beside it, then
    // renamed over it); false when it could not be written, or holds a value
    // that a line cannot carry.
    bool Write(const std::string& localPath) const;
    bool Write(const StagingFolder& folder, const std::string& name) const;
    // Removes the record for localPath, if any.
    static void Forget(const std::string& localPath);
    static void Forget(const StagingFolder& folder, const std::string& name);
    static std::string PathFor(const std::string& localPath);
    // A record's text as this program writes it (for the tests of reading).
    std::string Text() const;
};
