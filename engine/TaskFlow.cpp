/*
 * Runs linked tasks on one worker thread while the owner starts, stops and destroys the run.
 * StartThread first waits out or refuses an earlier worker, then launches Run, which follows
 * m_pCurrent from task to task. Both threads share m_pCurrent, m_bStop and m_bFinished, and
 * m_hThread is released only after a wait on it. SetCurrentTask has to pick the entry task before
 * the start: with none, a run ends at once.
 */
#include "engine/TaskFlow.h"

#include "platform/EnvironmentNumber.h"

#include <cstdio>

IMPLEMENT_RUNTIME_CLASS(CTaskFlow, CObject)

CTaskFlow::CTaskFlow() = default;

CTaskFlow::~CTaskFlow()
{
    // The worker uses the tasks and the log, so it has to end before either goes. A derived flow
    // whose overrides or members the worker uses needs EndWorker in its own destructor, because
    // they are gone by now; this second call then finds no handle and returns.
    EndWorker();
    DeleteTasks();
    m_log.Close();
}

void CTaskFlow::EndWorker()
{
    // Owners go through Destroy, which never deletes a flow with a live worker.
    // Anyone deleting it directly waits: freeing what the worker still uses
    // would be worse.
    if (!StopWorker()) {
        WaitForSingleObject(m_hThread, INFINITE);
        ReleaseThreadHandle();
    }
}

DWORD CTaskFlow::StopTimeoutMs()
{
    return static_cast<DWORD>(EnvironmentNumber(kStopTimeoutVariable, 1, kStopTimeoutMs).value_or(kStopTimeoutMs));
}

void CTaskFlow::SetCurrentTask(CTask* task)
{
    m_pCurrent = task;
}

DWORD CTaskFlow::Run()
{
    // m_bStop is cleared by StartThread before the worker exists: clearing it
    // here could undo a stop that destruction requested right after the start.
    m_bFinished = FALSE;
    m_bCutShort = FALSE;
    m_pLastBegun = nullptr;
    for (;;) {
        CTask* task = m_pCurrent;
        if (task == nullptr)
            break;
        m_pLastBegun = task;
        OnTaskStarting(*task);
        task->Run();
        OnTaskEnded(*task);
        // Read again, as SetCurrentTask may have moved the chain during the task. The replacement
        // is not run itself: its m_bLast and m_pNext decide what follows.
        task = m_pCurrent;
        if (task->m_bLast)
            break;
        m_pCurrent = task->m_pNext;
        Sleep(static_cast<DWORD>(m_nPause));
        // Tested after the pause, so between tasks a stop can take m_nPause (500 ms by default) to
        // be noticed.
        if (m_bStop) {
            m_bCutShort = TRUE;
            break;
        }
    }
    m_bFinished = TRUE;
    return 0;
}

CTask* CTaskFlow::FindTask(const CRuntimeClass* cls) const
{
    for (CTask* task : m_tasks) {
        if (task->IsKindOf(cls))
            return task;
    }
    return nullptr;
}

void CTaskFlow::Log(const char* text)
{
    m_log.Write(text);
}

void CTaskFlow::OnTaskStarting(CTask&)
{
}

void CTaskFlow::OnTaskEnded(CTask&)
{
}

void CTaskFlow::AddTask(CTask* task)
{
    task->m_pFlow = this;
    m_tasks.push_back(task);
}

DWORD CTaskFlow::ThreadProc(void* parameter)
{
    return static_cast<CTaskFlow*>(parameter)->Run();
}

bool CTaskFlow::IsWorkerRunning() const
{
    return IsValidHandle(m_hThread) && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT;
}

bool CTaskFlow::WaitForPreviousWorker()
{
    if (IsValidHandle(m_hThread)) {
        // A finished worker has only to return from Run, so it gets the full timeout; one inside
        // its chain gets 0 ms, which makes this a mere poll.
        DWORD grace = m_bFinished ? m_dwStopTimeoutMs : 0;
        if (WaitForSingleObject(m_hThread, grace) == WAIT_TIMEOUT)
            return false;
        ReleaseThreadHandle();
    }
    return true;
}

BOOL CTaskFlow::StartThread()
{
    if (!WaitForPreviousWorker())
        return FALSE;
    // Reset before the thread exists as well as in Run: otherwise a second start could see the
    // previous run's TRUE and wait instead of refusing.
    m_bFinished = FALSE;
    // Cleared before the worker exists, so that a stop it requests is not undone.
    m_bStop = FALSE;
    m_hThread = CreateThread(&CTaskFlow::ThreadProc, this, &m_dwThreadId);
    if (m_hThread == nullptr) {
        m_hThread = INVALID_HANDLE_VALUE;
        return FALSE;
    }
    return TRUE;
}

void CTaskFlow::RequestStop()
{
    m_bStop = TRUE;
    if (!IsValidHandle(m_hThread))
        return;
    if (CTask* current = m_pCurrent)
        current->Abort();
}

bool CTaskFlow::StopWorker()
{
    RequestStop();
    if (!IsValidHandle(m_hThread))
        return true;
    if (WaitForSingleObject(m_hThread, m_dwStopTimeoutMs) == WAIT_TIMEOUT)
        return false;
    ReleaseThreadHandle();
    return true;
}

void CTaskFlow::ReleaseThreadHandle()
{
    CloseHandle(m_hThread);
    m_hThread = INVALID_HANDLE_VALUE;
}

void CTaskFlow::DeleteTasks()
{
    // Deletes in the reverse of the order in which AddTask took them.
    while (!m_tasks.empty()) {
        delete m_tasks.back();
        m_tasks.pop_back();
    }
    m_tasks.shrink_to_fit();
}

bool CTaskFlow::Destroy(CTaskFlow* flow)
{
    if (flow == nullptr)
        return true;
    if (!flow->StopWorker()) {
        std::fprintf(stderr,
                     "fenrow: the update worker did not stop within %u ms; "
                     "leaving it to the ending process\n",
                     flow->m_dwStopTimeoutMs);
        return false;
    }
    delete flow;
    return true;
}
