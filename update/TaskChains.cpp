// The tasks of the update flow (the nine of the update modes and the card
// check's own), the stage name each one shows (and logs: the front ends
// translate it where they show it), and the
// order in which the flow owns them. Which task follows which is in
// update/TaskOrder.cpp; each task looks it up at the end of its run.
#include "engine/FinalTask.h"
#include "update/CardCheckTask.h"
#include "update/DeleteFileTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileCounterTask.h"
#include "update/FileDownloadTask.h"
#include "update/FileUpdateTaskflow.h"
#include "update/SDDetectorTask.h"
#include "update/Translation.h"
#include "update/UnRARTask.h"

namespace {

template <typename Task>
Task* MakeTask(const char* stageName)
{
    auto* task = new Task;
    task->SetName(stageName);
    return task;
}

CFinalTask* MakeFinalTask()
{
    auto* task = MakeTask<CFinalTask>(UI_TEXT("更新結束"));
    task->m_bLast = TRUE;
    task->m_hEvent = CreateEvent(FALSE, FALSE, task->m_szName);
    return task;
}

} // namespace

void CFileUpdateTaskflow::BuildTasks()
{
    m_pDetector = MakeTask<CSDDetectorTask>(UI_TEXT("SD卡確認中"));
    m_pCopier = MakeTask<CFileCopier>(UI_TEXT("檔案複製中"));
    CFinalTask* final = MakeFinalTask();
    m_pComparison = MakeTask<CFileComparisonTask>(UI_TEXT("檔案檢查中"));
    m_pFormat = MakeTask<CDiskFormatTask>(UI_TEXT("格式化中"));
    m_pDownload = MakeTask<CFileDownloadTask>(UI_TEXT("檔案下載中"));

    AddTask(m_pDownload);
    AddTask(m_pDetector);
    AddTask(m_pCopier);
    AddTask(m_pComparison);
    AddTask(final);
    AddTask(m_pFormat);
    AddTask(MakeTask<CFileCounterTask>(UI_TEXT("檔案數量計算中")));
    AddTask(MakeTask<CDeleteFileTask>(UI_TEXT("刪除檔案中")));
    AddTask(MakeTask<CUnRARTask>(UI_TEXT("解壓縮中")));
    m_pCardCheck = MakeTask<CCardCheckTask>(UI_TEXT("SD卡檢查中"));
    AddTask(m_pCardCheck);
}

CTask* CFileUpdateTaskflow::EntryTask() const
{
    return m_pDetector;
}
