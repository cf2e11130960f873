#pragma once
// What the staging folder already holds of a file about to be downloaded, and
// so what to ask the server for: the whole file; the file only if it changed
// (the kept copy is complete); or the rest of it (the kept copy was cut off).
// Then whether the server's answer may be used on what is kept: only a 206
// that continues exactly where the kept part ends, of the file the record
// describes, is appended to; an answer that does not fit starts the file over.
// A record of the same address over the other scheme (http, https) is used
// only where the answer names the recorded version (its ETag or its
// Last-Modified). What is kept counts only while it is a regular file of this user's that
// begins with exactly the bytes its record's SHA-256 describes; bytes after
// them (written after the record was last renewed) are not used.
#include "net/DownloadRecord.h"
#include "net/FileDigest.h"
#include "platform/StagingFolder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of an answer's head that decide what its body is for.
struct AnswerHead {
    long status = 0;
    long long contentLength = -1; // -1: none sent
    std::string etag;
    std::string lastModified;
    std::string date;
    std::string contentRange;

    // Takes one line of the head in progress; a status line begins the head
    // of the next answer on the way (a redirect, then the file).
    void TakeLine(std::string_view line);
};

class KeptDownload {
public:
    enum class Ask { Whole, IfChanged, Rest };
    enum class Use {
        AsWhole,   // a 200's body replaces the file; any other status fails the download with it
        Append,    // the body is the rest of the kept part
        Unchanged, // the kept copy is the server's file
        StartOver, // the answer does not fit what is kept: ask for the whole file
    };

    // Reads the record for the file name in folder, and the file there.
    KeptDownload(const std::string& url, const StagingFolder& folder, const std::string& name);

    Ask WhatToAsk() const { return m_ask; }
    // The request headers that ask it: none, the conditionals, or the range.
    std::vector<std::string> RequestHeaders() const;
    // The bytes kept: the whole file when asking if it changed, where the
    // rest starts when asking for the rest.
    long long KeptLength() const { return m_keptLength; }
    // The SHA-256 of those bytes so far, for the rest to be added to.
    const Sha256Digest& KeptDigest() const { return m_keptDigest; }
    // The whole file's length as recorded; meaningful when something is kept.
    long long RecordedLength() const { return m_record ? m_record->length : -1; }
    const std::optional<DownloadRecord>& Record() const { return m_record; }
    Use Judge(const AnswerHead& head) const;
    // From now on the whole file is asked for, unconditionally.
    void StartOver() { m_ask = Ask::Whole; }
    // A record was there, but the file no longer holds what it describes
    // (changed, replaced or cut behind its back): it is fetched whole.
    bool Distrusted() const { return m_distrusted; }
    // The file whose bytes were found as recorded: only that one may be
    // appended to.
    bool IsTheCheckedFile(const struct stat& info) const
    {
        return info.st_dev == m_checked.st_dev && info.st_ino == m_checked.st_ino;
    }

private:
    bool ContinuesKeptPart(const AnswerHead& head) const;
    bool NamesTheRecordedVersion(const AnswerHead& head) const;
    bool HoldsTheRecordedBytes(const StagingFolder& folder, const std::string& name);

    std::optional<DownloadRecord> m_record;
    long long m_keptLength = 0;
    Sha256Digest m_keptDigest;
    Ask m_ask = Ask::Whole;
    bool m_distrusted = false;
    // The record is of the same address over the other scheme (a file that
    // came over plain HTTP, now asked for over HTTPS, or back).
    bool m_otherScheme = false;
    struct stat m_checked {};
};
