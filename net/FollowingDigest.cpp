#include "net/FollowingDigest.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Read back a MiB at a time; the writer wakes the thread once per MiB
// written, so that it neither sleeps far behind nor is woken per block.
constexpr long long kBlock = 1 << 20;

} // namespace

FollowingDigest::FollowingDigest(int fd, long long from, const Sha256Digest& digest, long long every,
                                 Milestone milestone)
    : m_fd(fd), m_every(every), m_milestone(std::move(milestone)), m_passed(from), m_digest(digest), m_taken(from),
      m_target(from), m_woken(from), m_thread([this] { Follow(); })
{
}

FollowingDigest::~FollowingDigest()
{
    (void)Finish();
}

void FollowingDigest::WrittenUpTo(long long end)
{
    m_target.store(end, std::memory_order_release);
    if (end - m_woken < kBlock)
        return;
    m_woken = end;
    // Taken and let go: the thread is either before its look at the target
    // or already waiting, so the wake is never lost.
    {
        const std::lock_guard lock(m_waitMutex);
    }
    m_wake.notify_one();
}

FollowingDigest::Taken FollowingDigest::SoFar() const
{
    const std::lock_guard lock(m_digestMutex);
    if (m_failed)
        return {m_taken, {}};
    return {m_taken, m_digest.Hex()};
}

FollowingDigest::Taken FollowingDigest::Finish()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_waitMutex);
            m_finishing = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    return SoFar();
}

void FollowingDigest::Follow()
{
    std::vector<unsigned char> block(static_cast<std::size_t>(kBlock));
    for (long long target = 0; WaitForMore(target);) {
        if (!TakeUpTo(target, block)) {
            m_failed = true;
            return;
        }
    }
}

bool FollowingDigest::WaitForMore(long long& target)
{
    std::unique_lock lock(m_waitMutex);
    m_wake.wait(lock, [this] { return m_finishing || m_target.load() > m_taken.load(); });
    target = m_target.load();
    return target > m_taken.load();
}

bool FollowingDigest::TakeUpTo(long long target, std::vector<unsigned char>& block)
{
    long long at = m_taken.load();
    while (at < target) {
        const auto wanted = static_cast<std::size_t>(std::min(target - at, kBlock));
        const ssize_t n = ::pread(m_fd, block.data(), wanted, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        {
            const std::lock_guard lock(m_digestMutex);
            m_digest.Add(block.data(), static_cast<std::size_t>(n));
            at += n;
            m_taken.store(at, std::memory_order_release);
        }
        if (m_milestone && at - m_passed >= m_every) {
            m_passed = at;
            m_milestone(SoFar());
        }
    }
    return true;
}
