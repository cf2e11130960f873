/*
 * Checks the update flow from outside: the device paths it derives from its drive, and the result,
 * log and data folder that a run started on a fresh flow leaves behind.
 */
#include "engine/FileUpdateTaskflow.h"
#include "engine/FinalTask.h"
#include "platform/ProgramFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(UpdateFlow, DevicePathsFollowTheDeviceRoot)
{
    CFileUpdateTaskflow flow;
    flow.m_strDrive = "/media/card/";
    EXPECT_EQ(flow.GetDeviceRoot(), "/media/card/");
    EXPECT_EQ(flow.GetDeviceResFolder(), "/media/card/RO_RES");
    EXPECT_EQ(flow.GetDeviceScdbFolder(), "/media/card/SCDB");
    EXPECT_EQ(flow.GetDeviceUpdateExePath(), "/media/card/UpdateDB.exe");
    // The paths must be derived at each call, since a stored one would still name the first card.
    flow.m_strDrive = "/media/other/";
    EXPECT_EQ(flow.GetDeviceScdbFolder(), "/media/other/SCDB");
}

TEST(UpdateFlow, ARunClearsTheResultAndRecreatesTheLog)
{
    TempDir dir;
    OverrideProgramFolder(dir.Path());
    WriteTextFile(dir / "Log.txt", "an old run\r\n");
    CFileUpdateTaskflow flow;
    EXPECT_NE(flow.FindTask(RUNTIME_CLASS(CFinalTask)), nullptr);
    // A leftover failure, so that the OK below proves the run cleared it.
    flow.m_nResult = FLOW_RESULT_COPY_FAILED;
    ASSERT_TRUE(flow.StartThread());
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flow.m_nResult, FLOW_RESULT_OK);
    EXPECT_EQ(flow.m_strDataFolder, dir / "UpdateData/");
    EXPECT_TRUE(flow.m_bFinished);
    EXPECT_FALSE(flow.m_log.IsOpen());
    EXPECT_EQ(ReadTextFile(dir / "Log.txt").find("an old run"), std::string::npos);
    OverrideProgramFolder("");
}
