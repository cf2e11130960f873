#pragma once
// A plain message loop owned by the thread that creates it: the window side of
// the message transport for the headless front end and the tests.
#include "platform/WindowMessages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CMessageLoop : public IMessageQueue {
public:
    CMessageLoop();

    void Enqueue(std::function<void()> job) override;
    std::thread::id OwnerThread() const override { return m_owner; }

    // Runs jobs until Quit is called (from a job or another thread); a Quit
    // that came first ends it at once.
    void Run();
    void Quit();

    // Runs jobs until the predicate holds or the time is up; true when it held.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Runs the jobs queued so far and returns.
    void ProcessPending();

private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::thread::id m_owner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
};
