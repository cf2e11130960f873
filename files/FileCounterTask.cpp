/*
 * Adds no step of its own: Run returns what CTask::Run returns.
 */
#include "files/FileCounterTask.h"

IMPLEMENT_RUNTIME_CLASS(CFileCounterTask, CTask)

BOOL CFileCounterTask::Run()
{
    return CTask::Run();
}
