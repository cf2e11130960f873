#pragma once
// The record of what a download's file holds, kept beside it while its body
// streams (every few MiB, so that a program killed half way leaves a part
// the next run can verify and resume) and once the transfer ends, complete or
// cut off (see DownloadRecord). The SHA-256 it names is taken behind the
// writer, off the transfer's thread (FollowingDigest), which also renews the
// record on the way.
#include "net/DownloadRecord.h"
#include "net/FollowingDigest.h"

#include <memory>
#include <string>

class StagingFolder;

class RecordKeeper {
public:
    RecordKeeper(const StagingFolder& folder, const std::string& name) : m_folder(folder), m_name(name) {}

    // The file is about to be replaced: the old record must never describe
    // the new file's bytes.
    void ForgetOld() const;
    // The open file fd is written from its byte `from` on; start is the
    // digest of the bytes before. base says the rest (the address, the whole
    // length, the validators). Only a regular file whose record can carry
    // validators is worth following: anything else gets no record.
    void Follow(int fd, long long from, const Sha256Digest& start, const DownloadRecord& base);
    // The file now holds its first total bytes.
    void Written(long long total);
    // The transfer has ended with the file's first total bytes written: the
    // record names them once the digest has taken them all.
    void Finish(long long total);
    // A kept copy found current at url, which its record may name by the
    // other scheme: the record names url from now on.
    void Readdress(const DownloadRecord& record, const std::string& url) const;
    // The file is going: no record of it.
    void Drop();
    // No more of the file is read (it is about to be closed).
    void StopFollowing() { m_digest.reset(); }

private:
    void Write(const FollowingDigest::Taken& taken) const;

    const StagingFolder& m_folder;
    std::string m_name;
    DownloadRecord m_base;
    std::unique_ptr<FollowingDigest> m_digest;
};
