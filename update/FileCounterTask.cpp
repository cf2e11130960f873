#include "update/FileCounterTask.h"

#include "files/FolderListing.h"
#include "files/Paths.h"
#include "update/ModeFiles.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

IMPLEMENT_RUNTIME_CLASS(CFileCounterTask, CTask)

// No stage announcement: the label keeps the previous task's name.
BOOL CFileCounterTask::Run()
{
    Reset();
    CountFiles(RunOf(*this).GetUnpackFolder() + g_strResFolder);
    Notify(*this, ProgressRangeNote{m_nFileCount});
    SelectNext();
    return TRUE;
}

void CFileCounterTask::SelectNext()
{
    m_pNext = NextTaskOf(*this, TaskOutcome::Succeeded);
}

void CFileCounterTask::Reset()
{
    m_nFileCount = 0;
}

void CFileCounterTask::CountFiles(const std::string& folder)
{
    for (const FolderEntry& entry : ListFolder(folder)) {
        // Tested before each entry, so an abort unwinds every level of the recursion.
        if (m_bAbort)
            return;
        if (entry.isFolder)
            CountFiles(JoinPath(folder, entry.name));
        else
            ++m_nFileCount;
    }
}
