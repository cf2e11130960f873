/*
 * Run hands over to CTask::Run and returns the window's answer.
 */
#include "files/DeleteFileTask.h"

IMPLEMENT_RUNTIME_CLASS(CDeleteFileTask, CTask)

BOOL CDeleteFileTask::Run()
{
    return CTask::Run();
}
