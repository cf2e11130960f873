/*
 * Runs the delete task on a device folder and checks that it removes the files below RO_RES at
 * every depth, while the folders and all files outside that tree stay. Whether or not there was
 * anything to delete, the task must send a progress range of 0 and name the file counter task as
 * the next one.
 */
#include "FileTaskFixture.h"

#include "update/DeleteFileTask.h"
#include "update/FileCounterTask.h"

class DeleteFileTest : public FileTaskFixture {
protected:
    CDeleteFileTask& task = TaskOf<CDeleteFileTask>(RUNTIME_CLASS(CDeleteFileTask));
};

TEST_F(DeleteFileTest, EmptiesTheResourceTreeButKeepsItsFoldersAndWhatCannotGo)
{
    PutOnDevice("RO_RES/a.bin", "a");
    PutOnDevice("RO_RES/sub/b.bin", "b");
    PutOnDevice("RO_RES/sub/deeper/c.bin", "c");
    PutOnDevice("RO_RES/sub/stuck.bin", "s");
    PutOnDevice("SCDB/TW_ULDB.bin", "data");
    PutOnDevice("UpdateDB.exe", "exe");
    UndeletableFile stuck(OnDevice("RO_RES/sub/stuck.bin"));
    if (!stuck.Active())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    task.Run();
    EXPECT_EQ(FilesUnder(OnDevice("RO_RES")), (std::vector<std::string>{"sub/stuck.bin"}));
    // "sub/deeper" has lost its only file and still stays.
    EXPECT_EQ(FoldersUnder(OnDevice("RO_RES")), (std::vector<std::string>{"sub", "sub/deeper"}));
    EXPECT_EQ(FilesUnder(OnDevice("")),
              (std::vector<std::string>{"RO_RES/sub/stuck.bin", "SCDB/TW_ULDB.bin", "UpdateDB.exe"}));
    EXPECT_EQ(ParamsOf(WM_PROGRESS_RANGE), (std::vector<LPARAM>{0}));
    EXPECT_TRUE(MessagesOf(WM_TASK_STAGE).empty());
    EXPECT_EQ(task.m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFileCounterTask)));
    // A file that could not be deleted does not fail the run.
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
}

TEST_F(DeleteFileTest, AMissingResourceFolderStillSetsTheRange)
{
    task.Run();
    EXPECT_EQ(ParamsOf(WM_PROGRESS_RANGE), (std::vector<LPARAM>{0}));
    EXPECT_EQ(task.m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFileCounterTask)));
}
