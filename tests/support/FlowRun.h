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
// where the card is now and the result so far. A run's card that was open
// is opened again where the new request's drives show it, as the detection
// would have, with what the run wrote on it.
template <typename Change>
void ChangeRequest(CFileUpdateTaskflow& flow, Change change)
{
    UpdateRunRequest request = flow.Request();
    change(request);
    const std::string root = flow.GetDeviceRoot();
    const int result = flow.GetResult();
    const CardSession card = RunContextOfFlow(flow).Card();
    flow.TakeRequest(request);
    RunContextOfFlow(flow).MoveDeviceRoot(root);
    if (card.IsOpen()) {
        RunContextOfFlow(flow).OpenCard(root);
        for (const std::string& written : card.Written())
            RunContextOfFlow(flow).Card().NoteWritten(written);
        if (card.Flushed())
            RunContextOfFlow(flow).Card().NoteFlushed();
    }
    RunContextOfFlow(flow).SetResult(result);
}

// The run's card found at the flow's device root, as the detection finds it
// (for the tests that run the tasks after it themselves).
inline void OpenCardAtRoot(CFileUpdateTaskflow& flow)
{
    RunContextOfFlow(flow).OpenCard(flow.GetDeviceRoot());
}

// Puts what a run writes outside the card (its staging folder, the lock
// beside it and its log) in the test's folder (ending with '/'), wherever the
// test program lies.
inline void KeepRunFilesIn(UpdateRunRequest& request, const std::string& folder)
{
    request.staging = {folder + "UpdateData/", "the test's own folder"};
    request.logFolder = folder;
}

inline void KeepRunFilesIn(CFileUpdateTaskflow& flow, const std::string& folder)
{
    ChangeRequest(flow, [&folder](UpdateRunRequest& request) { KeepRunFilesIn(request, folder); });
}

// Opens the flow's log where its request says, as a run does at its start.
inline void OpenRunLog(CFileUpdateTaskflow& flow)
{
    flow.m_log.Open(flow.Request().logFolder);
}

inline void SetRunMode(CFileUpdateTaskflow& flow, int mode)
{
    ChangeRequest(flow, [mode](UpdateRunRequest& request) { request.mode = mode; });
}
