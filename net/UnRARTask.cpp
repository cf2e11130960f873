/*
 * Run hands straight on to CTask::Run and returns its result.
 */
#include "net/UnRARTask.h"

IMPLEMENT_RUNTIME_CLASS(CUnRARTask, CTask)

BOOL CUnRARTask::Run()
{
    return CTask::Run();
}
