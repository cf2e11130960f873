/*
 * Builds an update flow and checks it as it stands before any run: which tasks it owns, in which
 * order, with which stage names, and how they are wired to the flow. The table of expected rows is
 * compared with the flow's task list index by index, so moving a task in the flow means moving its
 * row here. No task is run.
 */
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

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TaskChains, TheFlowOwnsTheNineUpdateTasksAndTheCardChecksInItsOrder)
{
    CFileUpdateTaskflow flow;
    struct Expected {
        const CRuntimeClass* cls;
        const char* stage;
    } expected[] = {
        {RUNTIME_CLASS(CFileDownloadTask), "檔案下載中"},
        {RUNTIME_CLASS(CSDDetectorTask), "SD卡確認中"},
        {RUNTIME_CLASS(CFileCopier), "檔案複製中"},
        {RUNTIME_CLASS(CFileComparisonTask), "檔案檢查中"},
        {RUNTIME_CLASS(CFinalTask), "更新結束"},
        {RUNTIME_CLASS(CDiskFormatTask), "格式化中"},
        {RUNTIME_CLASS(CFileCounterTask), "檔案數量計算中"},
        {RUNTIME_CLASS(CDeleteFileTask), "刪除檔案中"},
        {RUNTIME_CLASS(CUnRARTask), "解壓縮中"},
        {RUNTIME_CLASS(CCardCheckTask), "SD卡檢查中"},
    };
    // Stops the test on a different count, since the loop below indexes m_tasks by the table's
    // size.
    ASSERT_EQ(flow.m_tasks.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        CTask* task = flow.m_tasks[i];
        EXPECT_EQ(task->GetRuntimeClass(), expected[i].cls) << i;
        EXPECT_STREQ(task->m_szName, expected[i].stage) << i;
        EXPECT_EQ(task->m_pFlow, &flow);
        EXPECT_EQ(flow.FindTask(expected[i].cls), task); // one task per class
        EXPECT_EQ(task->m_pNext, nullptr);               // links are chosen during a run
        EXPECT_EQ(task->m_bLast, expected[i].cls == RUNTIME_CLASS(CFinalTask));
        // Only the final task holds a real event handle before a run; the others still have
        // INVALID_HANDLE_VALUE.
        EXPECT_EQ(task->m_hEvent != INVALID_HANDLE_VALUE, expected[i].cls == RUNTIME_CLASS(CFinalTask));
    }
    // Every task is a CTask, so asking for the base class matches the first task in the list.
    EXPECT_EQ(flow.FindTask(RUNTIME_CLASS(CTask)), flow.m_tasks.front());
}
