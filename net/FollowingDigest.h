#pragma once
// The SHA-256 of a file's bytes while a transfer writes them, taken on a
// thread of its own that reads them back behind the writer (from the page
// cache, where they just went): the transfer's thread only says how far it
// has written, so the digest costs it nothing but a counter.
#include "net/FileDigest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FollowingDigest {
public:
    // What the digest covers: the first bytes of the file, and their SHA-256
    // in lower-case hex (empty when they could not all be read back).
    struct Taken {
        long long bytes = 0;
        std::string sha256;
    };
    // Called on the digest's thread each time another `every` bytes are in.
    using Milestone = std::function<void(const Taken& taken)>;

    // fd stays open (its owner's) until Finish or the destructor; from: the
    // bytes at its start that digest already covers.
    FollowingDigest(int fd, long long from, const Sha256Digest& digest, long long every = 0, Milestone milestone = {});
    ~FollowingDigest();
    FollowingDigest(const FollowingDigest&) = delete;
    FollowingDigest& operator=(const FollowingDigest&) = delete;

    // The file now holds its first end bytes.
    void WrittenUpTo(long long end);

    // As far as it has come, without waiting.
    Taken SoFar() const;
    // How many bytes it covers so far.
    long long BytesTaken() const { return m_taken.load(std::memory_order_acquire); }
    // Once every byte written is in; the thread has ended.
    Taken Finish();

private:
    void Follow();
    // Waits for bytes beyond those taken; false once there will be none.
    bool WaitForMore(long long& target);
    bool TakeUpTo(long long target, std::vector<unsigned char>& block);

    const int m_fd;
    const long long m_every;
    const Milestone m_milestone;
    long long m_passed; // the thread's: where the last milestone was
    Sha256Digest m_digest;
    mutable std::mutex m_digestMutex;
    std::atomic<long long> m_taken;
    std::atomic<long long> m_target;
    long long m_woken = 0; // the writer's: the target it last woke the thread for
    std::atomic<bool> m_failed{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_finishing = false;
    std::thread m_thread;
};
