#include "update/TaskOrder.h"

#include "engine/FinalTask.h"
#include "update/CardCheckTask.h"
#include "update/DeleteFileTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileCounterTask.h"
#include "update/FileDownloadTask.h"
#include "update/FileUpdateTaskflow.h"
#include "update/SDDetectorTask.h"
#include "update/UnRARTask.h"

#include <optional>

namespace {

// A row names a task class and holds for the classes derived from it too. A
// row with no mode holds for every mode, one with no outcome for both; the
// first row that matches decides, so a mode's own row stands before the row
// for every mode.
struct OrderRow {
    const CRuntimeClass* finished;
    std::optional<TaskOutcome> outcome;
    std::optional<int> mode;
    const CRuntimeClass* next;
};

constexpr auto kSucceeded = TaskOutcome::Succeeded;
constexpr auto kFailed = TaskOutcome::Failed;
constexpr std::nullopt_t kEither = std::nullopt;
constexpr std::nullopt_t kEveryMode = std::nullopt;

// Points and firmware: detection, download, copy, check.
// Rebuild: detection, download, unpack, format, count, copy, check.
// Card check: detection, download, unpack, the card check (the card is only read).
// Every failure goes to the final task.
const OrderRow kOrder[] = {
    {RUNTIME_CLASS(CSDDetectorTask), kSucceeded, kEveryMode, RUNTIME_CLASS(CFileDownloadTask)},
    {RUNTIME_CLASS(CSDDetectorTask), kFailed, kEveryMode, RUNTIME_CLASS(CFinalTask)},

    {RUNTIME_CLASS(CFileDownloadTask), kFailed, kEveryMode, RUNTIME_CLASS(CFinalTask)},
    {RUNTIME_CLASS(CFileDownloadTask), kSucceeded, UPDATE_MODE_REBUILD, RUNTIME_CLASS(CUnRARTask)},
    {RUNTIME_CLASS(CFileDownloadTask), kSucceeded, UPDATE_MODE_CHECK, RUNTIME_CLASS(CUnRARTask)},
    {RUNTIME_CLASS(CFileDownloadTask), kSucceeded, kEveryMode, RUNTIME_CLASS(CFileCopier)},

    {RUNTIME_CLASS(CUnRARTask), kFailed, kEveryMode, RUNTIME_CLASS(CFinalTask)},
    {RUNTIME_CLASS(CUnRARTask), kSucceeded, UPDATE_MODE_CHECK, RUNTIME_CLASS(CCardCheckTask)},
    {RUNTIME_CLASS(CUnRARTask), kSucceeded, kEveryMode, RUNTIME_CLASS(CDiskFormatTask)},

    {RUNTIME_CLASS(CDiskFormatTask), kFailed, kEveryMode, RUNTIME_CLASS(CFinalTask)},
    {RUNTIME_CLASS(CDiskFormatTask), kSucceeded, kEveryMode, RUNTIME_CLASS(CFileCounterTask)},

    {RUNTIME_CLASS(CFileCounterTask), kEither, kEveryMode, RUNTIME_CLASS(CFileCopier)},
    {RUNTIME_CLASS(CDeleteFileTask), kEither, kEveryMode, RUNTIME_CLASS(CFileCounterTask)},

    {RUNTIME_CLASS(CFileCopier), kSucceeded, kEveryMode, RUNTIME_CLASS(CFileComparisonTask)},
    {RUNTIME_CLASS(CFileCopier), kFailed, kEveryMode, RUNTIME_CLASS(CFinalTask)},

    {RUNTIME_CLASS(CFileComparisonTask), kEither, kEveryMode, RUNTIME_CLASS(CFinalTask)},
    {RUNTIME_CLASS(CCardCheckTask), kEither, kEveryMode, RUNTIME_CLASS(CFinalTask)},
};

bool Matches(const OrderRow& row, int mode, const CRuntimeClass* finished, TaskOutcome outcome)
{
    return finished != nullptr && finished->IsDerivedFrom(row.finished) && (!row.outcome || *row.outcome == outcome) && (!row.mode || *row.mode == mode);
}

} // namespace

const CRuntimeClass* NextTaskClass(int mode, const CRuntimeClass* finished, TaskOutcome outcome)
{
    for (const OrderRow& row : kOrder) {
        if (Matches(row, mode, finished, outcome))
            return row.next;
    }
    return nullptr;
}

CTask* NextTaskOf(const CTask& task, TaskOutcome outcome)
{
    CTaskFlow* flow = task.m_pFlow;
    if (flow == nullptr)
        return nullptr;
    // A task may run in a plain flow (the tests of a single task): no mode
    // then, and only the rows for every mode apply.
    const int mode = flow->IsKindOf(RUNTIME_CLASS(CFileUpdateTaskflow)) ? UpdateFlowOf(task)->m_nMode : -1;
    const CRuntimeClass* next = NextTaskClass(mode, task.GetRuntimeClass(), outcome);
    return next != nullptr ? flow->FindTask(next) : nullptr;
}
