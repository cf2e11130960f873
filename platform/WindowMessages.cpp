/*
 * Carries messages between threads through a registry that maps window handles to a handler and
 * its thread's queue. A post becomes a job in that queue; a send from another thread does too, and
 * then blocks on a PendingSend until the job or the window's removal finishes it. A send from the
 * owning thread skips the queue. Jobs share ownership of the window's entry, so they can still run
 * after the window has left the registry.
 */
#include "platform/WindowMessages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Each thread has its own flag; QueueSend's job sets it on the window's thread around the handler
// call, and InSendMessage reads it there.
thread_local bool t_inCrossThreadSend = false;

// One send in flight: the sender waits until it is done or cancelled.
struct PendingSend {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;

    // The first call decides the result. When removal has already answered 0, a later call from
    // the queued job changes nothing.
    void Finish(LRESULT value)
    {
        std::lock_guard lock(mutex);
        if (!done) {
            done = true;
            result = value;
            cv.notify_all();
        }
    }

    LRESULT Wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers a Finish that came before the wait began: done is then already true
        // and no notification is needed.
        cv.wait(lock, [this] { return done; });
        return result;
    }
};

struct WindowEntry {
    IMessageQueue* queue;
    MessageHandler handler;
    // Cleared on removal, so that jobs already queued skip the handler. It is atomic because the
    // jobs read it without holding the registry lock.
    std::atomic<bool> alive{true};
    std::list<std::shared_ptr<PendingSend>> pending; // guarded by the registry lock
};

class Registry {
public:
    HWND Add(IMessageQueue& queue, MessageHandler handler)
    {
        auto entry = std::make_shared<WindowEntry>();
        entry->queue = &queue;
        entry->handler = std::move(handler);
        std::lock_guard lock(m_mutex);
        // Counting up before use makes the first handle 1, so a registered window is not null, and
        // handles are not reused after removal.
        HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(++m_lastId));
        m_windows[window] = std::move(entry);
        return window;
    }

    void Remove(HWND window)
    {
        // The waiting sends are moved out under the lock and finished after it is released, so
        // waking the senders does not hold up the registry.
        std::list<std::shared_ptr<PendingSend>> cancelled;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_windows.find(window);
            if (found == m_windows.end())
                return;
            found->second->alive = false;
            cancelled.swap(found->second->pending);
            m_windows.erase(found);
        }
        for (auto& send : cancelled)
            send->Finish(0);
    }

    std::shared_ptr<WindowEntry> Find(HWND window)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(window);
        return found == m_windows.end() ? nullptr : found->second;
    }

    // Queues a send under the lock, so that a concurrent Remove either sees it
    // pending (and cancels it) or the send sees no window.
    std::shared_ptr<PendingSend> QueueSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The lock is held across Enqueue, so a queue must not run the job on the spot: the job
        // calls Forget, which takes the same lock, and the thread would block on itself.
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(window);
        if (found == m_windows.end())
            return nullptr;
        auto entry = found->second;
        auto send = std::make_shared<PendingSend>();
        entry->pending.push_back(send);
        // The job holds shared pointers to the entry and the send, so both live until it has run,
        // even if the window is gone and the sender has returned.
        entry->queue->Enqueue([this, entry, send, message, wParam, lParam] {
            LRESULT result = 0;
            if (entry->alive) {
                t_inCrossThreadSend = true;
                result = entry->handler(message, wParam, lParam);
                t_inCrossThreadSend = false;
            }
            // Taken off the pending list whether or not the handler ran; Finish then lets the
            // sender go.
            Forget(*entry, send);
            send->Finish(result);
        });
        return send;
    }

    bool QueuePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(window);
        if (found == m_windows.end())
            return false;
        auto entry = found->second;
        // Nobody waits for a post: the handler's result is dropped, and the in-send flag stays
        // untouched.
        entry->queue->Enqueue([entry, message, wParam, lParam] {
            if (entry->alive)
                entry->handler(message, wParam, lParam);
        });
        return true;
    }

private:
    void Forget(WindowEntry& entry, const std::shared_ptr<PendingSend>& send)
    {
        std::lock_guard lock(m_mutex);
        entry.pending.remove(send);
    }

    std::mutex m_mutex;
    std::uintptr_t m_lastId = 0;
    std::map<HWND, std::shared_ptr<WindowEntry>> m_windows;
};

// Never destroyed: a worker left running at exit may still look windows up.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

HWND RegisterWindow(IMessageQueue& queue, MessageHandler handler)
{
    return TheRegistry().Add(queue, std::move(handler));
}

void UnregisterWindow(HWND window)
{
    TheRegistry().Remove(window);
}

BOOL IsWindow(HWND window)
{
    return window != nullptr && TheRegistry().Find(window) != nullptr;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr)
        return 0;
    auto entry = TheRegistry().Find(window);
    if (entry == nullptr)
        return 0;
    // Queueing here would deadlock, since the thread would wait for a job that only it can run.
    if (entry->queue->OwnerThread() == std::this_thread::get_id())
        return entry->alive ? entry->handler(message, wParam, lParam) : 0;
    // The window is looked up again under the lock, because it may have been removed since Find; a
    // null result then means nothing was queued.
    auto send = TheRegistry().QueueSend(window, message, wParam, lParam);
    return send == nullptr ? 0 : send->Wait();
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr)
        return FALSE;
    return TheRegistry().QueuePost(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL InSendMessage()
{
    return t_inCrossThreadSend ? TRUE : FALSE;
}
