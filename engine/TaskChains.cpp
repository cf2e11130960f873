// The tasks of the update flow and the stage name each one shows.
#include "engine/FileUpdateTaskflow.h"
#include "engine/FinalTask.h"

namespace {

CTask* MakeFinalTask()
{
    auto* task = new CFinalTask;
    task->SetName("更新結束");
    task->m_bLast = TRUE;
    task->m_hEvent = CreateEvent(FALSE, FALSE, task->m_szName);
    return task;
}

} // namespace

// The concrete tasks join here as they are written; until the detection task
// exists a run goes nowhere.
void CFileUpdateTaskflow::BuildTasks()
{
    AddTask(MakeFinalTask());
}

CTask* CFileUpdateTaskflow::EntryTask() const
{
    return nullptr;
}
