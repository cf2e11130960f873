#include "platform/KernelObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

namespace {

// A flag with waiters; shared between a handle and whoever signals it.
class Signal {
public:
    void Set()
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
        // Wakes all waiters; if one of them consumes the signal, the others find the flag false
        // and go on waiting.
        m_cv.notify_all();
    }

    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_signalled = false;
    }

    bool Wait(DWORD milliseconds, bool consume)
    {
        std::unique_lock lock(m_mutex);
        // The flag is tested before sleeping, so a Set that came earlier is not missed, and a wait
        // of 0 milliseconds just polls.
        auto ready = [this] { return m_signalled; };
        if (milliseconds == INFINITE)
            m_cv.wait(lock, ready);
        else if (!m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
            return false;
        // Cleared under the lock that saw it set, so one Set lets a single consuming waiter
        // through.
        if (consume)
            m_signalled = false;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

class CEventObject : public CKernelObject {
public:
    CEventObject(bool manualReset, bool initialState, std::string name)
        : m_manualReset(manualReset), m_name(std::move(name))
    {
        if (initialState)
            m_signal.Set();
    }

    // An auto-reset event is consumed by the wait; a manual-reset one stays signalled until
    // ResetEvent.
    bool Wait(DWORD milliseconds) override { return m_signal.Wait(milliseconds, !m_manualReset); }
    void Set() { m_signal.Set(); }
    void Reset() { m_signal.Reset(); }

private:
    bool m_manualReset;
    std::string m_name;
    Signal m_signal;
};

struct ThreadState {
    Signal ended;
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

class CThreadObject : public CKernelObject {
public:
    CThreadObject(std::shared_ptr<ThreadState> state, std::thread thread)
        : m_state(std::move(state)), m_thread(std::move(thread))
    {
    }
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    // A thread whose routine has returned is joined: it may still be running
    // the libraries' thread-exit cleanup (OpenSSL's, for one), which must be
    // over before the process's own cleanup at exit frees what it uses. A
    // thread still in its routine (a hung worker that its flow gave up on) is
    // left to the ending process.
    ~CThreadObject() override
    {
        if (m_state->ended.Wait(0, false) && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        else
            m_thread.detach();
    }

    // Not consumed: a thread that has ended stays signalled for every later wait.
    bool Wait(DWORD milliseconds) override { return m_state->ended.Wait(milliseconds, false); }
    DWORD ExitCode() const { return m_state->exitCode.load(); }

private:
    // Shared with the running thread, so closing the handle early is safe.
    std::shared_ptr<ThreadState> m_state;
    std::thread m_thread;
};

std::atomic<DWORD> g_nextThreadId{1};

} // namespace

bool IsValidHandle(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE handle)
{
    if (!IsValidHandle(handle))
        return FALSE;
    delete handle;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (!IsValidHandle(handle))
        return WAIT_FAILED;
    return handle->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const char* name)
{
    return new CEventObject(manualReset != FALSE, initialState != FALSE, name ? name : "");
}

BOOL SetEvent(HANDLE event)
{
    auto* object = IsValidHandle(event) ? dynamic_cast<CEventObject*>(event) : nullptr;
    if (object == nullptr)
        return FALSE;
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto* object = IsValidHandle(event) ? dynamic_cast<CEventObject*>(event) : nullptr;
    if (object == nullptr)
        return FALSE;
    object->Reset();
    return TRUE;
}

HANDLE CreateThread(ThreadRoutine routine, void* parameter, DWORD* threadId)
{
    if (routine == nullptr)
        return nullptr;
    auto state = std::make_shared<ThreadState>();
    std::thread worker;
    try {
        worker = std::thread([state, routine, parameter] {
            state->exitCode.store(routine(parameter));
            state->ended.Set();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = g_nextThreadId.fetch_add(1);
    return new CThreadObject(std::move(state), std::move(worker));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    auto* object = IsValidHandle(thread) ? dynamic_cast<CThreadObject*>(thread) : nullptr;
    // A running thread reports STILL_ACTIVE (259), and so does a routine that returned 259; only a
    // wait on the handle tells them apart.
    if (object == nullptr || exitCode == nullptr)
        return FALSE;
    *exitCode = object->ExitCode();
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
