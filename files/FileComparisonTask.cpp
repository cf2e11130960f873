#include "files/FileComparisonTask.h"

IMPLEMENT_RUNTIME_CLASS(CFileComparisonTask, CTask)

BOOL CFileComparisonTask::Run()
{
    return CTask::Run();
}
