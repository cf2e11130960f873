/*
 * Registers the class and leaves the whole run to CTask.
 */
#include "device/SDDetectorTask.h"

IMPLEMENT_RUNTIME_CLASS(CSDDetectorTask, CTask)

BOOL CSDDetectorTask::Run()
{
    return CTask::Run();
}
