/*
 * Runs the counting task over a staged resource tree and checks the total it keeps, the progress
 * range it posts to the window and the task it names as next.
 */
#include "FileTaskFixture.h"

#include "update/FileCopier.h"
#include "update/FileCounterTask.h"

#include <filesystem>

class FileCounterTest : public FileTaskFixture {
protected:
    CFileCounterTask& counter = TaskOf<CFileCounterTask>(RUNTIME_CLASS(CFileCounterTask));
};

TEST_F(FileCounterTest, CountsEveryFileAtEveryDepthAndNoFolder)
{
    // Five files lie one to four folders deep, one of them a dot file; the empty folders and the
    // file under SCDB must not raise the 5.
    Stage("RO_RES/a.bin", "a");
    Stage("RO_RES/.hidden", "h");
    Stage("RO_RES/one/b.bin", "b");
    Stage("RO_RES/one/two/c.bin", "c");
    Stage("RO_RES/one/two/three/d.bin", "d");
    std::filesystem::create_directories(Staged("RO_RES/empty/deeper"));
    Stage("SCDB/not-counted.bin", "x");

    counter.Run();
    counter.Run(); // counts afresh
    EXPECT_EQ(counter.m_nFileCount, 5);
    EXPECT_EQ(ParamsOf(WM_PROGRESS_RANGE), (std::vector<LPARAM>{5, 5}));
    for (const auto& record : MessagesOf(WM_PROGRESS_RANGE))
        EXPECT_FALSE(record.sent);
    EXPECT_TRUE(MessagesOf(WM_TASK_STAGE).empty());
    EXPECT_EQ(counter.m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFileCopier)));
}

TEST_F(FileCounterTest, AMissingTreeGivesAnEmptyRange)
{
    // The stale 7 shows that the count is reset even when RO_RES was never staged.
    counter.m_nFileCount = 7;
    counter.Run();
    EXPECT_EQ(counter.m_nFileCount, 0);
    EXPECT_EQ(ParamsOf(WM_PROGRESS_RANGE), (std::vector<LPARAM>{0}));
}

TEST_F(FileCounterTest, WithoutAWindowNothingIsPostedAndTheCopierStillFollows)
{
    Stage("RO_RES/a.bin", "a");
    m_flow.m_hWnd = nullptr;
    counter.Run();
    EXPECT_EQ(counter.m_nFileCount, 1);
    EXPECT_TRUE(MessagesOf(WM_PROGRESS_RANGE).empty());
    EXPECT_EQ(counter.m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFileCopier)));
}
