#pragma once
// Owns a set of tasks and runs them one after another on a worker thread,
// following the links the tasks set, until a last task has run, a link is
// empty or a stop is requested.
#include "engine/Task.h"
#include "engine/WriteLog.h"
#include "platform/KernelObjects.h"
#include "platform/RuntimeClass.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <memory>
#include <vector>

class CTaskFlow : public CObject {
    DECLARE_RUNTIME_CLASS(CTaskFlow)
public:
    // How long destruction waits for a running worker.
    static constexpr DWORD kStopTimeoutMs = 5000;
    // A shorter wait in milliseconds, when set (tests wait less).
    static constexpr const char* kStopTimeoutVariable = "FENROW_STOP_TIMEOUT_MS";
    // The wait the environment asks for: read when a run is requested, which
    // hands it to its flow (m_dwStopTimeoutMs).
    static DWORD StopTimeoutMs();

    CTaskFlow();
    ~CTaskFlow() override;
    CTaskFlow(const CTaskFlow&) = delete;
    CTaskFlow& operator=(const CTaskFlow&) = delete;

    virtual void SetCurrentTask(CTask* task);
    virtual void BuildTasks() = 0;
    // The worker thread's body: the run loop.
    virtual DWORD Run();

    // The first owned task of that class or of a class derived from it.
    CTask* FindTask(const CRuntimeClass* cls) const;
    void Log(const char* text);

    // Starts a run on a new worker thread. Only one run uses the flow at a
    // time: a previous worker that has finished its chain (and is only closing
    // up) is waited for, one still inside its chain refuses the start.
    BOOL StartThread();

    // True while a worker thread of this flow has not ended.
    bool IsWorkerRunning() const;

    // Asks a running worker to stop, as destruction does, without waiting:
    // the current task is asked to abort and no task after it runs. The
    // owner keeps handling the worker's notifications until it has ended.
    void RequestStop();
    // The task that the run in progress (or the last run) began last; null
    // before the first task of a run. A stop lets that task end, so this
    // tells what the run has done to the card when it is stopped now.
    const CTask* LastTaskBegun() const { return m_pLastBegun; }

    // Stops the flow as destruction does (stop flag, abort the current task,
    // wait up to m_dwStopTimeoutMs) and deletes it once the worker has ended. A
    // worker that is still running after the wait keeps the flow and its tasks:
    // they are left to the ending process rather than freed under it.
    // Returns true when the flow was deleted.
    static bool Destroy(CTaskFlow* flow);

    std::atomic<CTask*> m_pCurrent{nullptr};
    std::atomic<const CTask*> m_pLastBegun{nullptr};
    HWND m_hWnd = nullptr;
    CWriteLog m_log;
    HANDLE m_hThread = INVALID_HANDLE_VALUE;
    DWORD m_dwThreadId = 0;
    std::atomic<BOOL> m_bStop{FALSE};
    int m_nPause = 500;
    // How long stopping waits for the worker.
    DWORD m_dwStopTimeoutMs = kStopTimeoutMs;
    std::vector<CTask*> m_tasks;
    std::atomic<BOOL> m_bFinished{FALSE};
    // Set by Run when a stop ended the chain before its last task ran; a stop
    // that arrives while the last task runs, or later, cuts nothing.
    BOOL m_bCutShort = FALSE;

protected:
    // The first step of StartThread: waits for a previous worker that has
    // finished its chain; false while one is still inside it.
    bool WaitForPreviousWorker();
    // Adds a task that the flow owns from now on.
    void AddTask(CTask* task);
    // Called by the run loop on the worker around each task's Run, for a
    // flow that holds something for a stretch of its chain.
    virtual void OnTaskStarting(CTask& task);
    virtual void OnTaskEnded(CTask& task);
    // For destructors: stops the worker and waits for it, without limit once
    // the usual wait has run out (Destroy never gets that far).
    void EndWorker();

private:
    static DWORD ThreadProc(void* parameter);
    // Steps 1 and 2 of destruction; true when no worker is left running.
    bool StopWorker();
    void ReleaseThreadHandle();
    void DeleteTasks();
};

// For owners that hold a flow in a smart pointer.
struct CTaskFlowDeleter {
    void operator()(CTaskFlow* flow) const { CTaskFlow::Destroy(flow); }
};
