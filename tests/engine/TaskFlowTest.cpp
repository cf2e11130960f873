/*
 * Runs a task flow on its worker thread and judges it by the traces it leaves. The step tasks
 * enter their name and start time in a shared journal, and their destructors write there too, so
 * that run order, pauses and deletion order can be compared afterwards; a recording window shows
 * which messages were sent and which were posted. Tasks are linked by runtime class and looked up
 * in the flow once a task's work is done. A typical test takes the three-task chain, changes a
 * link, a flag or the first task's work, then starts the thread and waits for its end before
 * reading the journal.
 */
#include "engine/TaskFlow.h"
#include "engine/FinalTask.h"
#include "engine/TaskNotifications.h"
#include "support/HangDeadline.h"
#include "support/RecordingWindow.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What the test tasks did, in order, across threads.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> runs;
    // Parallel to runs: times[i] is when runs[i] was entered, so the gap between neighbours
    // includes the pause between two tasks.
    std::vector<Clock::time_point> times;
    std::vector<std::string> deleted;

    void Ran(const std::string& name)
    {
        std::lock_guard lock(mutex);
        runs.push_back(name);
        times.push_back(Clock::now());
    }
};

class CStepTask : public CTask {
public:
    CStepTask(Journal& journal, const std::string& name) : m_journal(journal) { SetName(name); }
    // Writes to the journal, which must therefore outlive the flow that deletes this task.
    ~CStepTask() override { m_journal.deleted.push_back(m_szName); }

    BOOL Run() override
    {
        CTask::Run();
        // Entered before the work, so a task that blocks in its work is already on record.
        m_journal.Ran(m_szName);
        if (m_work)
            m_work(*this);
        // Comes after the work, so a task whose work raises the stop flag still gets its link.
        SelectNext();
        return TRUE;
    }

    // Asks the flow at run time, so the order in which tasks were added does not matter. A null
    // class gives a null link, which ends the run.
    void SelectNext() override { m_pNext = m_nextClass ? m_pFlow->FindTask(m_nextClass) : nullptr; }

    const CRuntimeClass* m_nextClass = nullptr;
    std::function<void(CStepTask&)> m_work;

private:
    Journal& m_journal;
};

class CStepOne : public CStepTask {
    DECLARE_RUNTIME_CLASS(CStepOne)
public:
    using CStepTask::CStepTask;
};
// CStepTask declares no runtime class of its own, so the base named here is CTask.
IMPLEMENT_RUNTIME_CLASS(CStepOne, CTask)

class CStepTwo : public CStepTask {
    DECLARE_RUNTIME_CLASS(CStepTwo)
public:
    using CStepTask::CStepTask;
};
IMPLEMENT_RUNTIME_CLASS(CStepTwo, CTask)

class CLoggedFinal : public CFinalTask {
public:
    explicit CLoggedFinal(Journal& journal) : m_journal(journal)
    {
        SetName("更新結束");
        m_bLast = TRUE;
    }
    ~CLoggedFinal() override { m_journal.deleted.push_back(m_szName); }
    BOOL Run() override
    {
        // Entered before the base call, which sets m_bFinished: whoever sees that flag finds the
        // entry already made.
        m_journal.Ran(m_szName);
        return CFinalTask::Run();
    }

private:
    Journal& m_journal;
};

// Builds no tasks itself and opens AddTask, so that a test decides which tasks the flow holds and
// in what order.
class CTestFlow : public CTaskFlow {
public:
    void BuildTasks() override {}
    void Add(CTask* task) { AddTask(task); }
};

// A flow with the chain one -> two -> final, the tasks added in another order.
struct ChainFlow {
    // Declared before the tasks, which keep a reference to it. It also outlasts them, because the
    // destructor's body destroys the flow before any member goes.
    Journal journal;
    CTestFlow* flow = new CTestFlow;
    CStepOne* one = new CStepOne(journal, "one");
    CStepTwo* two = new CStepTwo(journal, "two");
    CLoggedFinal* final = new CLoggedFinal(journal);

    ChainFlow()
    {
        // Added against the run order, so a flow that ignored the links would be noticed. Deletion
        // goes from last to first, here one, two, final.
        flow->Add(final);
        flow->Add(two);
        flow->Add(one);
        one->m_nextClass = RUNTIME_CLASS(CStepTwo);
        // CLoggedFinal has no runtime class of its own and is found under that of CFinalTask.
        two->m_nextClass = RUNTIME_CLASS(CFinalTask);
        flow->m_nPause = 20;
        flow->SetCurrentTask(one);
    }
    // The flow may be null here: a test that destroys it on its own clears the pointer first.
    ~ChainFlow() { CTaskFlow::Destroy(flow); }

    void RunAndWait()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(flow->StartThread());
        ASSERT_EQ(WaitForSingleObject(flow->m_hThread, 60000), WAIT_OBJECT_0); // a hang, not a slow machine
    }
};

std::vector<std::string> StageNames(const RecordingWindow& window)
{
    std::vector<std::string> names;
    for (const auto& record : window.Messages()) {
        if (record.message == WM_TASK_STAGE)
            names.push_back(record.text);
    }
    return names;
}

} // namespace

TEST(TaskFlow, FindTaskMatchesByClass)
{
    ChainFlow chain;
    EXPECT_EQ(chain.flow->FindTask(RUNTIME_CLASS(CTask)), chain.final); // the first element
    EXPECT_EQ(chain.flow->FindTask(RUNTIME_CLASS(CFinalTask)), chain.final);
    EXPECT_EQ(chain.flow->FindTask(RUNTIME_CLASS(CStepOne)), chain.one);
    EXPECT_EQ(chain.flow->FindTask(RUNTIME_CLASS(CStepTwo)), chain.two);
    // The flow's own class is no base of any task, so nothing matches.
    EXPECT_EQ(chain.flow->FindTask(RUNTIME_CLASS(CTaskFlow)), nullptr);
}

TEST(TaskFlow, RunFollowsTheLinksAndNotifiesTheWindow)
{
    RecordingWindow window;
    ChainFlow chain;
    chain.flow->m_hWnd = window.Handle();
    chain.RunAndWait();

    EXPECT_EQ(chain.journal.runs, (std::vector<std::string>{"one", "two", "更新結束"}));
    EXPECT_TRUE(chain.flow->m_bFinished);
    // The end message is posted, not sent, so it may reach the window after the worker has ended.
    ASSERT_TRUE(window.WaitFor(WM_FLOW_END, 2s));
    EXPECT_EQ(StageNames(window), (std::vector<std::string>{"one", "two", "更新結束"}));
    for (const auto& record : window.Messages()) {
        if (record.message == WM_TASK_STAGE) {
            EXPECT_TRUE(record.sent);
        } else if (record.message == WM_FLOW_END) {
            EXPECT_FALSE(record.sent);
        }
    }
}

TEST(TaskFlow, PausesAfterEachTaskButNotAfterTheLast)
{
    // A pause long beside anything else the worker does after its last task,
    // so that a pause there shows whatever else runs on the machine.
    constexpr auto pause = 1000ms;
    ChainFlow chain;
    chain.flow->m_nPause = static_cast<int>(pause.count());
    chain.RunAndWait();
    const Clock::time_point ended = Clock::now();
    ASSERT_EQ(chain.journal.times.size(), 3u);
    // With starts near 0, 1000 and 2000 ms the run should end soon after 2000; a pause after the
    // last task would move the end to 3000 or later.
    EXPECT_GE(chain.journal.times[1] - chain.journal.times[0], pause);
    EXPECT_GE(chain.journal.times[2] - chain.journal.times[1], pause);
    EXPECT_LT(ended - chain.journal.times[2], pause) << "a pause after the last task";
}

TEST(TaskFlow, AStopRequestEndsTheRunAfterTheRunningTask)
{
    ChainFlow chain;
    // Raised inside the first task: its link to the second is still followed, but the second is
    // not run.
    chain.one->m_work = [&](CStepTask&) { chain.flow->m_bStop = TRUE; };
    chain.RunAndWait();
    EXPECT_EQ(chain.journal.runs, (std::vector<std::string>{"one"}));
    EXPECT_EQ(chain.flow->m_pCurrent.load(), chain.two); // left at the task that would run next
    EXPECT_TRUE(chain.flow->m_bFinished);
}

TEST(TaskFlow, AnEmptyLinkOrNoFirstTaskEndsTheRun)
{
    RecordingWindow window;
    {
        ChainFlow chain;
        chain.flow->m_hWnd = window.Handle();
        chain.one->m_nextClass = nullptr;
        chain.RunAndWait();
        EXPECT_EQ(chain.journal.runs, (std::vector<std::string>{"one"}));
        EXPECT_TRUE(chain.flow->m_bFinished);
    }
    {
        ChainFlow chain;
        // The thread still starts and marks the flow finished, without running a task.
        chain.flow->SetCurrentTask(nullptr);
        chain.RunAndWait();
        EXPECT_TRUE(chain.journal.runs.empty());
        EXPECT_TRUE(chain.flow->m_bFinished);
    }
    SendMessage(window.Handle(), 0x7000, 0, 0);
    for (const auto& record : window.Messages())
        EXPECT_NE(record.message, WM_FLOW_END); // nobody ended the run with a notification
}

TEST(TaskFlow, WithoutAWindowTasksRunAndNotifyNothing)
{
    ChainFlow chain;
    // The qualified call skips CStepTask::Run, so it makes no journal entry.
    EXPECT_EQ(chain.one->CTask::Run(), 0);
    EXPECT_EQ(chain.final->Run(), FALSE);
    EXPECT_TRUE(chain.flow->m_bFinished); // set even with nobody to tell
    // Cleared so that the last check shows what the threaded run did, not the direct call above.
    chain.flow->m_bFinished = FALSE;
    chain.RunAndWait();
    // One entry from the direct call of the final task and three from the run.
    EXPECT_EQ(chain.journal.runs.size(), 4u);
    EXPECT_TRUE(chain.flow->m_bFinished);
}

TEST(TaskFlow, TwoRunsAnnounceTheSameStages)
{
    RecordingWindow window;
    ChainFlow chain;
    chain.flow->m_hWnd = window.Handle();
    chain.RunAndWait();
    // A run moves the current task along the chain, so a second run has to be pointed at the first
    // task again.
    chain.flow->SetCurrentTask(chain.one);
    chain.RunAndWait();
    SendMessage(window.Handle(), 0x7000, 0, 0);
    auto names = StageNames(window);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "更新結束", "one", "two", "更新結束"}));
}

TEST(TaskFlow, OneRunAtATime)
{
    std::promise<void> inside;
    std::promise<void> release;
    auto released = release.get_future().share();
    ChainFlow chain;
    // A promise can be set only once, so this work must be taken off before the task runs a second
    // time.
    chain.one->m_work = [&](CStepTask&) {
        inside.set_value();
        released.wait();
    };
    ASSERT_TRUE(chain.flow->StartThread());
    inside.get_future().wait();
    EXPECT_FALSE(chain.flow->StartThread()); // refused: the run is still inside its chain
    EXPECT_TRUE(chain.flow->IsWorkerRunning());
    release.set_value();
    while (!chain.flow->m_bFinished)
        std::this_thread::sleep_for(1ms);
    // Finished but maybe still closing up: the next start waits for it.
    chain.one->m_work = nullptr;
    chain.flow->SetCurrentTask(chain.one);
    EXPECT_TRUE(chain.flow->StartThread());
    ASSERT_EQ(WaitForSingleObject(chain.flow->m_hThread, 10000), WAIT_OBJECT_0);
    // Two full runs of three tasks; the refused start added nothing.
    EXPECT_EQ(chain.journal.runs.size(), 6u);
}

TEST(TaskFlow, DestructionAbortsTheCurrentTaskAndDeletesLastToFirst)
{
    auto chain = std::make_unique<ChainFlow>();
    std::promise<void> inside;
    // Polls the abort flag every millisecond, so the task ends soon after the request, well within
    // the 100 ms given below.
    chain->one->m_work = [&](CStepTask& self) {
        inside.set_value();
        while (!self.m_bAbort)
            std::this_thread::sleep_for(1ms);
    };
    ASSERT_TRUE(chain->flow->StartThread());
    inside.get_future().wait();
    Journal& journal = chain->journal;
    auto start = Clock::now();
    CTestFlow* flow = chain->flow;
    // Cleared so that ChainFlow's destructor does not destroy the same flow again. The journal
    // stays alive in chain for the checks below.
    chain->flow = nullptr;
    // Destroy gives up on a worker that is still running after its stop wait.
    EXPECT_TRUE(CTaskFlow::Destroy(flow)) << "the abort did not end the task";
    ExpectNoHang("abort_to_end", Clock::now() - start, 100ms);
    EXPECT_EQ(journal.runs, (std::vector<std::string>{"one"}));
    EXPECT_EQ(journal.deleted, (std::vector<std::string>{"one", "two", "更新結束"}));
}

TEST(TaskFlow, DestructionLeavesAHungWorkerItsFlow)
{
    Journal journal;
    // Built without ChainFlow because Destroy is called twice here: the first call gives up and
    // leaves the flow whole, the second deletes it.
    auto* flow = new CTestFlow;
    // The wait shortened, so that the test spends a second, not five.
    flow->m_dwStopTimeoutMs = 1000;
    auto* one = new CStepOne(journal, "one");
    flow->Add(one);
    std::promise<void> inside;
    std::promise<void> release;
    auto released = release.get_future().share();
    one->m_work = [&](CStepTask&) {
        inside.set_value();
        released.wait(); // ignores the abort request
    };
    flow->SetCurrentTask(one);
    ASSERT_TRUE(flow->StartThread());
    inside.get_future().wait();

    auto start = Clock::now();
    EXPECT_FALSE(CTaskFlow::Destroy(flow));
    // Slightly under the 1000 ms set above, to leave room for timer tolerance.
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_TRUE(one->m_bAbort);
    EXPECT_TRUE(journal.deleted.empty()); // nothing freed under the running worker

    // The worker comes back to an intact flow and ends; now it can go.
    release.set_value();
    // The flag is set at the end of the run even though this flow has no final task.
    while (!flow->m_bFinished)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(CTaskFlow::Destroy(flow));
    EXPECT_EQ(journal.deleted, (std::vector<std::string>{"one"}));
}

// Tests shorten the stop wait; nothing lengthens it, and a value that is no
// number of milliseconds leaves it as it is.
TEST(TaskFlow, TheStopWaitIsShortenedOnlyByAValidValue)
{
    // Only plain digits from 1 to 5000 take effect. "60000" would lengthen the wait, and "+1000"
    // and " 1000" are refused although strtol would read both as 1000.
    const std::vector<std::pair<const char*, DWORD>> cases = {
        {nullptr, 5000}, {"", 5000},   {"1000", 1000}, {"1", 1},          {"5000", 5000},  {"60000", 5000},
        {"0", 5000},     {"-5", 5000}, {"2s", 5000},   {"seconds", 5000}, {"+1000", 5000}, {" 1000", 5000},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value == nullptr ? "(unset)" : value);
        ScopedEnv wait(CTaskFlow::kStopTimeoutVariable, value);
        EXPECT_EQ(CTaskFlow::StopTimeoutMs(), expected);
    }
}

// Neither waits out the stop wait (5 s) for a worker that is not there.
TEST(TaskFlow, DestroyingAnIdleOrEndedFlowReturnsAtOnce)
{
    auto idle = std::make_unique<ChainFlow>();
    auto start = Clock::now();
    idle.reset();
    ExpectNoHang("destroy_idle", Clock::now() - start, 100ms);

    auto ended = std::make_unique<ChainFlow>();
    ended->RunAndWait();
    start = Clock::now();
    ended.reset();
    ExpectNoHang("destroy_ended", Clock::now() - start, 100ms);
}
