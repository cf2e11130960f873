/*
 * Run hands straight over to CTask::Run and returns its result.
 */
#include "net/FileDownloadTask.h"

IMPLEMENT_RUNTIME_CLASS(CFileDownloadTask, CTask)

BOOL CFileDownloadTask::Run()
{
    return CTask::Run();
}
