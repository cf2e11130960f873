#include "net/RecordKeeper.h"

#include "platform/StagingFolder.h"

#include <sys/stat.h>

namespace {

// See RecordKeeper: a few MiB at most are fetched again after a kill.
constexpr long long kRecordEveryBytes = 8LL * 1024 * 1024;

} // namespace

void RecordKeeper::ForgetOld() const
{
    DownloadRecord::Forget(m_folder, m_name);
}

void RecordKeeper::Follow(int fd, long long from, const Sha256Digest& start, const DownloadRecord& base)
{
    struct stat info {};
    if (fd < 0 || base.length < 0 || !base.HasValidators() || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    m_base = base;
    // Renewed on the digest's thread, as it passes each milestone.
    m_digest = std::make_unique<FollowingDigest>(fd, from, start, kRecordEveryBytes,
                                                 [this](const FollowingDigest::Taken& taken) { Write(taken); });
}

void RecordKeeper::Written(long long total)
{
    if (!m_digest)
        return;
    m_digest->WrittenUpTo(total);
}

void RecordKeeper::Finish(long long total)
{
    if (!m_digest)
        return;
    m_digest->WrittenUpTo(total);
    const FollowingDigest::Taken taken = m_digest->Finish();
    m_digest.reset();
    if (taken.bytes == total)
        Write(taken);
}

void RecordKeeper::Readdress(const DownloadRecord& record, const std::string& url) const
{
    if (record.url == url)
        return;
    DownloadRecord readdressed = record;
    readdressed.url = url;
    (void)readdressed.Write(m_folder, m_name);
}

void RecordKeeper::Drop()
{
    m_digest.reset();
    ForgetOld();
}

void RecordKeeper::Write(const FollowingDigest::Taken& taken) const
{
    if (taken.sha256.empty())
        return;
    DownloadRecord record = m_base;
    record.kept = taken.bytes;
    record.sha256 = taken.sha256;
    (void)record.Write(m_folder, m_name); // without it the next run fetches the file whole
}
