// The worker threads' handles: what closing one means for the thread behind it.
#include "platform/KernelObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

std::atomic<bool> g_cleanupOver{false};

// Stands in for a library's thread-exit cleanup (OpenSSL keeps one): it runs
// after the routine has returned and the handle was signalled.
struct SlowThreadCleanup {
    ~SlowThreadCleanup()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_cleanupOver = true;
    }
};

DWORD RoutineWithThreadCleanup(void*)
{
    thread_local SlowThreadCleanup cleanup;
    (void)cleanup;
    return 7;
}

// Waits for the release it is given, and owns it.
DWORD RoutineThatWaits(void* release)
{
    std::unique_ptr<std::shared_future<void>> released(static_cast<std::shared_future<void>*>(release));
    released->wait();
    return 0;
}

} // namespace

// Closing the handle of a thread whose routine has returned waits for its
// thread-exit cleanup: the process may end right after, and its own cleanup
// must not free what the thread's still uses.
TEST(ThreadHandle, ClosingAnEndedThreadWaitsForItsThreadExitCleanup)
{
    g_cleanupOver = false;
    HANDLE thread = CreateThread(RoutineWithThreadCleanup, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(g_cleanupOver);
}

// A thread still in its routine (a hung worker given up on) is left running:
// closing its handle does not wait for it.
TEST(ThreadHandle, ClosingARunningThreadLeavesItRunning)
{
    std::promise<void> release;
    HANDLE thread = CreateThread(RoutineThatWaits, new std::shared_future<void>(release.get_future().share()), nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(thread));
    release.set_value();
}
