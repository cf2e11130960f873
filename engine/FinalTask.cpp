#include "engine/FinalTask.h"

#include "engine/TaskFlow.h"

IMPLEMENT_RUNTIME_CLASS(CFinalTask, CTask)

BOOL CFinalTask::Run()
{
    CTask::Run();
    if (m_pFlow == nullptr || !m_pFlow->IsKindOf(RUNTIME_CLASS(CTaskFlow)))
        return FALSE;
    m_pFlow->m_bFinished = TRUE;
    return Notify(*this, FlowEndNote{});
}
