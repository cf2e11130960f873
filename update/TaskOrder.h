#pragma once
// The order of the update's tasks in one place: for each mode, the task that
// follows a finished task given how it ended. The tasks decide their outcome
// (and report it); which task runs next is read from here, so that a mode's
// whole chain can be seen at once instead of across the tasks' SelectNext.
#include "platform/RuntimeClass.h"

class CTask;

enum class TaskOutcome {
    Succeeded,
    // The task could not do its part: the run goes to its end, where the
    // result code picks the closing message.
    Failed,
};

// The class name of the task that runs after a task of class `finished` (or
// of a class derived from it) ended with `outcome` in `mode` (UPDATE_MODE_*);
// null for a class that the table does not know (the final task ends the
// chain). The table names the classes rather than including every task, so
// that the tasks, which consult it, stay above it.
const char* NextTaskClassName(int mode, const CRuntimeClass* finished, TaskOutcome outcome);

// The owned task that follows `task` in its flow's run; null without a flow.
CTask* NextTaskOf(const CTask& task, TaskOutcome outcome);
