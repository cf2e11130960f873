#include "update/TaskOrder.h"

#include "engine/Task.h"
#include "engine/TaskFlow.h"
#include "update/UpdateRunContext.h"

#include <cstring>
#include <optional>

namespace {

// A row names a task class and holds for the classes derived from it too. A
// row with no mode holds for every mode, one with no outcome for both; the
// first row that matches decides, so a mode's own row stands before the row
// for every mode.
struct OrderRow {
    const char* finished;
    std::optional<TaskOutcome> outcome;
    std::optional<int> mode;
    const char* next;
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
    {"CSDDetectorTask", kSucceeded, kEveryMode, "CFileDownloadTask"},
    {"CSDDetectorTask", kFailed, kEveryMode, "CFinalTask"},

    {"CFileDownloadTask", kFailed, kEveryMode, "CFinalTask"},
    {"CFileDownloadTask", kSucceeded, UPDATE_MODE_REBUILD, "CUnRARTask"},
    {"CFileDownloadTask", kSucceeded, UPDATE_MODE_CHECK, "CUnRARTask"},
    {"CFileDownloadTask", kSucceeded, kEveryMode, "CFileCopier"},

    {"CUnRARTask", kFailed, kEveryMode, "CFinalTask"},
    {"CUnRARTask", kSucceeded, UPDATE_MODE_CHECK, "CCardCheckTask"},
    {"CUnRARTask", kSucceeded, kEveryMode, "CDiskFormatTask"},

    {"CDiskFormatTask", kFailed, kEveryMode, "CFinalTask"},
    {"CDiskFormatTask", kSucceeded, kEveryMode, "CFileCounterTask"},

    {"CFileCounterTask", kEither, kEveryMode, "CFileCopier"},
    {"CDeleteFileTask", kEither, kEveryMode, "CFileCounterTask"},

    {"CFileCopier", kSucceeded, kEveryMode, "CFileComparisonTask"},
    {"CFileCopier", kFailed, kEveryMode, "CFinalTask"},

    {"CFileComparisonTask", kEither, kEveryMode, "CFinalTask"},
    {"CCardCheckTask", kEither, kEveryMode, "CFinalTask"},
};

// The class or one of its bases carries the name.
bool IsKindOfName(const CRuntimeClass* cls, const char* name)
{
    for (; cls != nullptr; cls = cls->m_pBaseClass) {
        if (std::strcmp(cls->m_lpszClassName, name) == 0)
            return true;
    }
    return false;
}

bool Matches(const OrderRow& row, int mode, const CRuntimeClass* finished, TaskOutcome outcome)
{
    return IsKindOfName(finished, row.finished) && (!row.outcome || *row.outcome == outcome) &&
           (!row.mode || *row.mode == mode);
}

} // namespace

const char* NextTaskClassName(int mode, const CRuntimeClass* finished, TaskOutcome outcome)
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
    const CUpdateRunContext* run = RunContextOf(task);
    const int mode = run != nullptr ? run->GetMode() : -1;
    const char* next = NextTaskClassName(mode, task.GetRuntimeClass(), outcome);
    if (next == nullptr)
        return nullptr;
    // The first owned task of that class, as FindTask finds one.
    for (CTask* owned : flow->m_tasks) {
        if (IsKindOfName(owned->GetRuntimeClass(), next))
            return owned;
    }
    return nullptr;
}
