/*
 * Queues jobs from any thread and runs them in order on the thread that calls Run, RunUntil or
 * ProcessPending. One mutex guards m_jobs and m_quit; RunOne expects it held and returns with it
 * held, but releases it around the job.
 */
#include "platform/MessageLoop.h"

CMessageLoop::CMessageLoop() : m_owner(std::this_thread::get_id())
{
}

void CMessageLoop::Enqueue(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_cv.notify_all();
}

bool CMessageLoop::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (m_jobs.empty())
        return false;
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // A job may call Enqueue or Quit, which take the same mutex.
    lock.unlock();
    job();
    lock.lock();
    return true;
}

void CMessageLoop::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        // m_quit is tested between jobs, so jobs still queued at a Quit stay queued.
        if (!RunOne(lock))
            m_cv.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
    }
}

void CMessageLoop::Quit()
{
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_cv.notify_all();
}

bool CMessageLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The predicate runs unlocked for the same reason as a job.
        lock.unlock();
        bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (RunOne(lock))
            continue;
        // Wake up now and then: the predicate may change without a job.
        auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        if (!m_cv.wait_until(lock, wake, [this] { return !m_jobs.empty(); }) &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return done();
        }
    }
}

void CMessageLoop::ProcessPending()
{
    std::unique_lock lock(m_mutex);
    // Counted up front, so jobs that queue further jobs cannot keep this going forever.
    size_t count = m_jobs.size();
    while (count-- > 0 && RunOne(lock)) {
    }
}
