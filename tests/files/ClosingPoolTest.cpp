#include "files/ClosingPool.h"
#include "support/HangDeadline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The write end of a pipe to hand to the pool; its read end tells when it
// was closed (a read gives end of file only once no writer is left).
struct Pipe {
    FileDescriptor reader;
    FileDescriptor writer;
    Pipe()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        reader = FileDescriptor(fds[0]);
        writer = FileDescriptor(fds[1]);
    }
    bool WriterClosed() const
    {
        char byte = 0;
        return ::read(reader.Get(), &byte, 1) == 0;
    }
};

// Closes that wait until the test lets them go, counting how many wait at once.
class HeldCloses {
public:
    CClosingPool::CloseFile Function()
    {
        return [this](FileDescriptor& file) {
            std::unique_lock lock(m_lock);
            ++m_waiting;
            m_most = std::max(m_most, m_waiting);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            --m_waiting;
            return file.Close();
        };
    }
    // Waits (with a hang deadline) until n closes wait at once.
    void AwaitWaiting(int n)
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waiting >= n; });
        ExpectNoHang("closes_started", std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
    void Release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int Waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }
    int Most()
    {
        std::lock_guard lock(m_lock);
        return m_most;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_most = 0;
    bool m_released = false;
};

} // namespace

// Every file handed over is closed once Finish returns, also many more than
// may be open at once.
TEST(ClosingPool, EveryFileHandedOverIsClosedWhenFinishReturns)
{
    std::vector<Pipe> pipes(size_t{3} * CClosingPool::kMaxOpen);
    CClosingPool pool;
    for (Pipe& pipe : pipes)
        pool.Hand(std::move(pipe.writer), "/nonexistent/pipe");
    const CClosingPool::Failure failure = pool.Finish();
    EXPECT_EQ(failure.error, 0);
    for (size_t i = 0; i < pipes.size(); ++i)
        EXPECT_TRUE(pipes[i].WriterClosed()) << "file " << i << " is still open";
}

// The writer waits while maxOpen files wait for their close: never more are
// open at once, and the pool's end waits for the closes that hang.
TEST(ClosingPool, NoMoreThanItsBoundWaitForTheirCloseAtOnce)
{
    constexpr int kBound = 3;
    HeldCloses held;
    std::vector<Pipe> pipes(kBound + 2);
    std::atomic<int> handed{0};
    auto pool = std::make_unique<CClosingPool>(kBound, held.Function());
    std::thread writer([&] {
        for (Pipe& pipe : pipes) {
            pool->Hand(std::move(pipe.writer), "/nonexistent/pipe");
            ++handed;
        }
    });
    held.AwaitWaiting(kBound);
    // Nothing to wait for that must happen: a pool that took one more would
    // show it within this time on any machine that ran the closes above.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(held.Waiting(), kBound);
    EXPECT_EQ(handed.load(), kBound) << "the writer went on past the bound";
    held.Release();
    writer.join();
    pool.reset();
    EXPECT_EQ(handed.load(), kBound + 2);
    EXPECT_EQ(held.Most(), kBound);
    for (const Pipe& pipe : pipes)
        EXPECT_TRUE(pipe.WriterClosed());
}

// The files its threads are closing count towards the bound as much as the
// files waiting for a thread: once every thread holds a file, a writer that
// hands one more waits, however long ago the waiting ones were taken.
TEST(ClosingPool, FilesBeingClosedCountTowardsTheBound)
{
    constexpr int kBound = 3;
    HeldCloses held;
    std::vector<Pipe> pipes(kBound + 1);
    auto pool = std::make_unique<CClosingPool>(kBound, held.Function());
    for (int i = 0; i < kBound; ++i)
        pool->Hand(std::move(pipes[i].writer), "/nonexistent/pipe");
    // Nothing waits any more: each thread holds its file in its close.
    held.AwaitWaiting(kBound);
    std::atomic<bool> handed{false};
    std::thread writer([&] {
        pool->Hand(std::move(pipes[kBound].writer), "/nonexistent/pipe");
        handed = true;
    });
    // Nothing to wait for that must happen: a pool that took it would show it
    // within this time on any machine that ran the closes above.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(handed.load()) << "a file was taken while " << kBound << " were being closed";
    held.Release();
    writer.join();
    pool.reset();
    EXPECT_TRUE(handed.load());
    EXPECT_EQ(held.Most(), kBound);
    for (const Pipe& pipe : pipes)
        EXPECT_TRUE(pipe.WriterClosed());
}

// A close that fails is the pool's failure, named with its file, which is
// removed; the first failure stays the one told.
TEST(ClosingPool, AFailedCloseIsNamedAndItsFileRemoved)
{
    TempDir dir;
    const std::string first = dir / "first.bin";
    const std::string second = dir / "second.bin";
    const std::string kept = dir / "kept.bin";
    for (const std::string& path : {first, second, kept})
        WriteTextFile(path, "content");
    CClosingPool pool;
    EXPECT_EQ(pool.FirstFailure().error, 0);
    Pipe pipe;
    // A descriptor that is no open file: its close fails (EBADF).
    pool.Hand(FileDescriptor(::dup(pipe.writer.Get())), kept);
    pool.Hand(FileDescriptor(100000), first);
    pool.Finish();
    pool.Hand(FileDescriptor(100001), second);
    const CClosingPool::Failure failure = pool.Finish();
    EXPECT_EQ(failure.error, EBADF);
    EXPECT_EQ(failure.path, first);
    EXPECT_EQ(pool.FirstFailure().path, first);
    EXPECT_NE(::access(first.c_str(), F_OK), 0);
    EXPECT_NE(::access(second.c_str(), F_OK), 0);
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << "a file that closed well was removed";
}
