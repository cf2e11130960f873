#include "files/ClosingPool.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

CClosingPool::CClosingPool(int maxOpen, CloseFile close)
    : m_maxOpen(maxOpen > 0 ? maxOpen : 1),
      m_close(close ? std::move(close) : CloseFile([](FileDescriptor& file) { return file.Close(); }))
{
}

CClosingPool::~CClosingPool()
{
    Finish();
    {
        std::lock_guard lock(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CClosingPool::Hand(FileDescriptor file, std::string path)
{
    Written written{std::move(file), std::move(path)};
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return static_cast<int>(m_waiting.size()) + m_closing < m_maxOpen; });
    m_waiting.push_back(std::move(written));
    StartThreadIfNeeded();
    if (m_threads.empty()) {
        // No thread at all: the writer closes, as it would without a pool.
        Written here = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        Close(here);
        return;
    }
    lock.unlock();
    m_changed.notify_all();
}

void CClosingPool::StartThreadIfNeeded()
{
    if (m_idle >= static_cast<int>(m_waiting.size()) || static_cast<int>(m_threads.size()) >= m_maxOpen)
        return;
    try {
        m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // The threads there are close the files, one after another.
    }
}

CClosingPool::Failure CClosingPool::FirstFailure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

CClosingPool::Failure CClosingPool::Finish()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_closing == 0; });
    return m_failure;
}

void CClosingPool::Work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_ending; });
        --m_idle;
        if (m_waiting.empty())
            return; // ending
        Written written = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_closing;
        lock.unlock();
        Close(written);
        lock.lock();
        --m_closing;
        m_changed.notify_all();
    }
}

void CClosingPool::Close(Written& written)
{
    if (m_close(written.file) == 0)
        return;
    const int error = errno;
    // The writeback failed for this file: what the card holds of it is not
    // the file, and a failed copy leaves no cut-off file behind.
    (void)::unlink(written.path.c_str());
    std::lock_guard lock(m_lock);
    if (m_failure.error == 0)
        m_failure = {error, written.path};
}
