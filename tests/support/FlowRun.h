#pragma once
// For the tests that run the update flow's tasks themselves, or play the
// window's part after a run: the flow is set up through its own API
// (TakeRequest, as StartRun does) and changed only through the context that
// its tasks get.
#include "update/FileUpdateTaskflow.h"

#include <stdexcept>

// The task of that class that the flow owns.
template <typename Task>
Task& OwnedTask(const CTaskFlow& flow)
{
    for (CTask* task : flow.m_tasks) {
        if (auto* found = dynamic_cast<Task*>(task))
            return *found;
    }
    throw std::logic_error("the flow owns no task of that class");
}

// What the flow's tasks see of the run.
inline CUpdateRunContext& RunContextOfFlow(const CTaskFlow& flow)
{
    return RunOf(*flow.m_tasks.front());
}

// Takes the flow's request, changed as the test says, as the run's, keeping
// where the card is now and the result so far.
template <typename Change>
void ChangeRequest(CFileUpdateTaskflow& flow, Change change)
{
    UpdateRunRequest request = flow.Request();
    change(request);
    const std::string root = flow.GetDeviceRoot();
    const int result = flow.GetResult();
    flow.TakeRequest(request);
    RunContextOfFlow(flow).MoveDeviceRoot(root);
    RunContextOfFlow(flow).SetResult(result);
}

inline void SetRunMode(CFileUpdateTaskflow& flow, int mode)
{
    ChangeRequest(flow, [mode](UpdateRunRequest& request) { request.mode = mode; });
}
