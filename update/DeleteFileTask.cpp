/*
 * Walks the device's resource folder recursively, unlinking files but keeping folders, then sends
 * a progress range of 0 and picks the next task.
 */
#include "update/DeleteFileTask.h"

#include "files/FolderListing.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <unistd.h>

IMPLEMENT_RUNTIME_CLASS(CDeleteFileTask, CTask)

// No stage announcement and no log line.
BOOL CDeleteFileTask::Run()
{
    Prepare();
    DeleteFiles(RunOf(*this).GetDeviceResFolder());
    Notify(*this, ProgressRangeNote{0});
    SelectNext();
    return TRUE;
}

void CDeleteFileTask::SelectNext()
{
    // Counts as succeeded even when files stayed or an abort cut the walk short.
    m_pNext = NextTaskOf(*this, TaskOutcome::Succeeded);
}

void CDeleteFileTask::Prepare()
{
}

void CDeleteFileTask::DeleteFiles(const std::string& folder)
{
    for (const FolderEntry& entry : ListFolder(folder)) {
        // Tested before each entry, so at every depth an abort leaves the remaining entries
        // untouched.
        if (m_bAbort)
            return;
        std::string path = JoinPath(folder, entry.name);
        if (entry.isFolder)
            DeleteFiles(path);
        else
            (void)::unlink(path.c_str()); // a file that cannot go stays
    }
}
