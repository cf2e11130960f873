/*
 * Hands Run straight to CTask and returns the base result unchanged.
 */
#include "files/FileCopier.h"

IMPLEMENT_RUNTIME_CLASS(CFileCopier, CTask)

BOOL CFileCopier::Run()
{
    return CTask::Run();
}
