#include "engine/FinalTask.h"

#include "engine/TaskFlow.h"

IMPLEMENT_RUNTIME_CLASS(CFinalTask, CTask)

BOOL CFinalTask::Run()
{
    CTask::Run();
    if (m_pFlow == nullptr || !m_pFlow->IsKindOf(RUNTIME_CLASS(CTaskFlow)))
        return FALSE;
    m_pFlow->m_bFinished = TRUE;
    // Whether the flow's end could be posted to the window.
    return Notify(*this, FlowEndNote{}) != 0 ? TRUE : FALSE;
}
