/*
 * Makes CDiskFormatTask a runtime class whose Run calls CTask::Run.
 */
#include "device/DiskFormatTask.h"

IMPLEMENT_RUNTIME_CLASS(CDiskFormatTask, CTask)

BOOL CDiskFormatTask::Run()
{
    return CTask::Run();
}
