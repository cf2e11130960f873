/*
 * Checks the table that decides which task follows which, given the mode, the finished task and
 * whether it succeeded. The table answers with class names; helpers turn these back into runtime
 * classes, so that whole chains and single steps can be compared by pointer. Most checks need no
 * flow and run no task. The last test sets the mode on a real flow and checks that the answer is
 * the task object which that flow owns.
 */
#include "update/TaskOrder.h"
#include "engine/FinalTask.h"
#include "support/FlowRun.h"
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

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr auto kOk = TaskOutcome::Succeeded;
constexpr auto kFail = TaskOutcome::Failed;
// The modes for which the mode-independent steps are repeated. The unknown mode 7 is tried only in
// the single-step table.
constexpr int kModes[] = {UPDATE_MODE_POINTS, UPDATE_MODE_FIRMWARE, UPDATE_MODE_REBUILD, UPDATE_MODE_CHECK};

const CRuntimeClass* const kDetector = RUNTIME_CLASS(CSDDetectorTask);
const CRuntimeClass* const kDownload = RUNTIME_CLASS(CFileDownloadTask);
const CRuntimeClass* const kUnpack = RUNTIME_CLASS(CUnRARTask);
const CRuntimeClass* const kFormat = RUNTIME_CLASS(CDiskFormatTask);
const CRuntimeClass* const kCount = RUNTIME_CLASS(CFileCounterTask);
const CRuntimeClass* const kDelete = RUNTIME_CLASS(CDeleteFileTask);
const CRuntimeClass* const kCopy = RUNTIME_CLASS(CFileCopier);
const CRuntimeClass* const kCompare = RUNTIME_CLASS(CFileComparisonTask);
const CRuntimeClass* const kCardCheck = RUNTIME_CLASS(CCardCheckTask);
const CRuntimeClass* const kFinal = RUNTIME_CLASS(CFinalTask);

const char* NameOf(const CRuntimeClass* cls)
{
    return cls != nullptr ? cls->m_lpszClassName : "(none)";
}

// The task classes of this update flow, to turn the table's names back into
// classes (a name that none has comes back null).
const CRuntimeClass* const kClasses[] = {kDetector, kDownload, kUnpack,  kFormat,    kCount,
                                         kDelete,   kCopy,     kCompare, kCardCheck, kFinal};

// Looks the next task up by name and returns its class. Null has two causes here: the table gave
// no name, or it gave a name that is not in kClasses. A new task class must be added to kClasses,
// or its steps read as the end of the chain.
const CRuntimeClass* NextTaskClass(int mode, const CRuntimeClass* finished, TaskOutcome outcome)
{
    const char* name = NextTaskClassName(mode, finished, outcome);
    for (const CRuntimeClass* cls : kClasses) {
        if (name != nullptr && std::string(name) == cls->m_lpszClassName)
            return cls;
    }
    return nullptr;
}

// The chain a mode runs when every task succeeds, read from the table.
std::vector<const CRuntimeClass*> ChainOf(int mode)
{
    // Starts at the detector and feeds each result back in as the finished task. The chain ends
    // with kFinal, or with a null entry if the table breaks off early.
    std::vector<const CRuntimeClass*> chain{kDetector};
    // The limit of 20 ends the walk if the table leads in a circle; the chain then differs from
    // the expected one and the test fails instead of hanging.
    while (chain.back() != nullptr && chain.back() != kFinal && chain.size() < 20)
        chain.push_back(NextTaskClass(mode, chain.back(), kOk));
    return chain;
}

} // namespace

TEST(TaskOrder, EachModeRunsItsChainWhenEveryTaskSucceeds)
{
    using Chain = std::vector<const CRuntimeClass*>;
    EXPECT_EQ(ChainOf(UPDATE_MODE_POINTS), (Chain{kDetector, kDownload, kCopy, kCompare, kFinal}));
    EXPECT_EQ(ChainOf(UPDATE_MODE_FIRMWARE), (Chain{kDetector, kDownload, kCopy, kCompare, kFinal}));
    EXPECT_EQ(ChainOf(UPDATE_MODE_REBUILD),
              (Chain{kDetector, kDownload, kUnpack, kFormat, kCount, kCopy, kCompare, kFinal}));
    EXPECT_EQ(ChainOf(UPDATE_MODE_CHECK), (Chain{kDetector, kDownload, kUnpack, kCardCheck, kFinal}));
}

TEST(TaskOrder, TheNextTaskForEachModeAndOutcome)
{
    struct Case {
        int mode;
        const CRuntimeClass* finished;
        TaskOutcome outcome;
        const CRuntimeClass* next;
    } cases[] = {
        // Mode-dependent steps.
        {UPDATE_MODE_POINTS, kDownload, kOk, kCopy},
        {UPDATE_MODE_FIRMWARE, kDownload, kOk, kCopy},
        {UPDATE_MODE_REBUILD, kDownload, kOk, kUnpack},
        {UPDATE_MODE_CHECK, kDownload, kOk, kUnpack},
        {UPDATE_MODE_REBUILD, kUnpack, kOk, kFormat},
        {UPDATE_MODE_CHECK, kUnpack, kOk, kCardCheck},
        // A mode that none of the rows names takes the rows for every mode.
        {7, kDownload, kOk, kCopy},
        {7, kUnpack, kOk, kFormat},
        // The delete task leads to the count (no chain enters it today).
        {UPDATE_MODE_REBUILD, kDelete, kOk, kCount},
        {UPDATE_MODE_REBUILD, kDelete, kFail, kCount},
        // The final task ends the chain.
        {UPDATE_MODE_POINTS, kFinal, kOk, nullptr},
        {UPDATE_MODE_POINTS, RUNTIME_CLASS(CTask), kOk, nullptr},
    };
    // Asks for the name itself, because NextTaskClass also returns null for a name it does not
    // know.
    EXPECT_EQ(NextTaskClassName(UPDATE_MODE_POINTS, kFinal, kOk), nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(NextTaskClass(c.mode, c.finished, c.outcome), c.next)
            << "mode " << c.mode << " after " << NameOf(c.finished) << " (" << (c.outcome == kOk ? "ok" : "failed")
            << "): " << NameOf(NextTaskClass(c.mode, c.finished, c.outcome));
    }
}

TEST(TaskOrder, EveryFailureGoesToTheFinalTaskAndTheLastStepsEndThereInEveryMode)
{
    // The delete task is not listed, since even its failure leads on to the count, as the test
    // above expects.
    struct Case {
        const CRuntimeClass* finished;
        TaskOutcome outcome;
    } toFinal[] = {
        {kDetector, kFail}, {kDownload, kFail}, {kUnpack, kFail},  {kFormat, kFail},    {kCopy, kFail},
        {kCompare, kOk},    {kCompare, kFail},  {kCardCheck, kOk}, {kCardCheck, kFail},
    };
    // Repeating the rows for each mode catches a mode-specific row that would override one of
    // these common steps.
    for (int mode : kModes) {
        for (const Case& c : toFinal)
            EXPECT_EQ(NextTaskClass(mode, c.finished, c.outcome), kFinal)
                << "mode " << mode << " after " << NameOf(c.finished);
        // The steps that do not depend on the mode.
        EXPECT_EQ(NextTaskClass(mode, kDetector, kOk), kDownload) << mode;
        // Only a rebuild's chain reaches the format and the count, yet the table gives the same
        // answer for them in every mode.
        EXPECT_EQ(NextTaskClass(mode, kFormat, kOk), kCount) << mode;
        EXPECT_EQ(NextTaskClass(mode, kCount, kOk), kCopy) << mode;
        EXPECT_EQ(NextTaskClass(mode, kCopy, kOk), kCompare) << mode;
    }
}

TEST(TaskOrder, NextTaskOfFindsTheFlowsOwnTaskForTheFlowsMode)
{
    CFileUpdateTaskflow flow;
    // The mode is set on the flow and not passed to NextTaskOf, which finds it through the task's
    // own flow.
    SetRunMode(flow, UPDATE_MODE_CHECK);
    EXPECT_EQ(NextTaskOf(OwnedTask<CFileDownloadTask>(flow), kOk), flow.FindTask(kUnpack));
    EXPECT_EQ(NextTaskOf(*flow.FindTask(kUnpack), kOk), static_cast<CTask*>(&OwnedTask<CCardCheckTask>(flow)));
    // The same download task now leads to the copier instead of the unpacking, so the mode is read
    // at each call and not kept from the first one.
    SetRunMode(flow, UPDATE_MODE_POINTS);
    EXPECT_EQ(NextTaskOf(OwnedTask<CFileDownloadTask>(flow), kOk), static_cast<CTask*>(&OwnedTask<CFileCopier>(flow)));
    EXPECT_EQ(NextTaskOf(OwnedTask<CFileDownloadTask>(flow), kFail), flow.FindTask(kFinal));

    // A task made outside a flow has neither a mode to read nor tasks to search. NextTaskOf must
    // return null for it rather than follow its missing flow.
    CFileCopier unowned; // no flow: no next task
    EXPECT_EQ(NextTaskOf(unowned, kOk), nullptr);
}
