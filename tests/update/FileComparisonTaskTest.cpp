#include "FileTaskFixture.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "files/FileComparison.h"
#include "files/FolderListing.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

class FileComparisonTest : public FileTaskFixture {
protected:
    CFileComparisonTask& check = OwnedTask<CFileComparisonTask>(m_flow);
    CTask* final = m_flow.FindTask(RUNTIME_CLASS(CFinalTask));

    void RunMode(int mode)
    {
        SetRunMode(m_flow, mode);
        check.Run();
    }
    // A file staged and copied to the same place on the device.
    void StageAndCopy(const std::string& relative, const std::string& content)
    {
        Stage(relative, content);
        PutOnDevice(relative, content);
    }
    void ExpectEnd(LPARAM outcome)
    {
        EXPECT_EQ(check.m_bCheckOK, outcome);
        EXPECT_EQ(ParamsOf(WM_CHECK_BEGIN), (std::vector<LPARAM>{0}));
        EXPECT_EQ(ParamsOf(WM_CHECK_END), (std::vector<LPARAM>{outcome}));
        for (UINT message : {WM_CHECK_BEGIN, WM_CHECK_END, WM_CHECK_FAILED, WM_CHECK_PROGRESS})
            for (const auto& record : MessagesOf(message))
                EXPECT_TRUE(record.sent);
        EXPECT_EQ(check.m_pNext, final);
    }
    // Runs the check of the firmware image, which must fail on the image
    // alone with that code and result and keep the staged image; logged is
    // what the check wrote to the log.
    void CheckTheImageFailing(const CardFailure& failure, int result, std::string& logged)
    {
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        const size_t failedBefore = MessagesOf(WM_CHECK_FAILED).size();
        const size_t logBefore = ReadTextFile(m_program / "Log.txt").size();
        check.Run();

        const auto failed = MessagesOf(WM_CHECK_FAILED);
        ASSERT_EQ(failed.size(), failedBefore + 1);
        EXPECT_EQ(CardFailureOf(failed.back()), failure);
        EXPECT_EQ(failed.back().text, OnDevice("KRM51app.bin"));
        EXPECT_EQ(m_flow.GetResult(), result);
        EXPECT_TRUE(std::filesystem::exists(Staged("KRM51app.bin")));
        logged = ReadTextFile(m_program / "Log.txt").substr(logBefore);
    }
};

TEST_F(FileComparisonTest, PointModeClearsTheStagedTreeAndKeepsTheDevice)
{
    StageAndCopy("SCDB/TW_ULDB.bin", "points");
    StageAndCopy("SCDB/TW_ULDB_NV.bin", "nv points");
    RunMode(UPDATE_MODE_POINTS);
    EXPECT_FALSE(std::filesystem::exists(Staged("SCDB")));
    EXPECT_EQ(FilesUnder(OnDevice("")), (std::vector<std::string>{"SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin"}));
    EXPECT_EQ(ParamsOf(WM_CHECK_PROGRESS), (std::vector<LPARAM>{1, 2}));
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
    ExpectEnd(TRUE);
    // The bytes read back from the card: announced, then counted to the end.
    const auto amount = MessagesOf(WM_CHECK_AMOUNT);
    ASSERT_EQ(amount.size(), 1u);
    EXPECT_TRUE(amount[0].sent);
    EXPECT_EQ(amount[0].wParam, 15u);
    EXPECT_EQ(ParamsOf(WM_CHECK_BYTES).back(), 15);
    for (const auto& record : MessagesOf(WM_CHECK_BYTES))
        EXPECT_FALSE(record.sent);
    EXPECT_NE(ReadTextFile(m_program / "Log.txt").find("Comparsing file(s)!"), std::string::npos);
}

TEST_F(FileComparisonTest, FirmwareModeDeletesTheMatchedImage)
{
    StageAndCopy("KRM51app.bin", "firmware");
    RunMode(UPDATE_MODE_FIRMWARE);
    EXPECT_FALSE(std::filesystem::exists(Staged("KRM51app.bin")));
    EXPECT_TRUE(std::filesystem::exists(OnDevice("KRM51app.bin")));
    ExpectEnd(TRUE);
}

TEST_F(FileComparisonTest, AMismatchInASubFolderEndsTheCheckThere)
{
    StageAndCopy("SCDB/TW_ULDB.bin", "points");
    StageAndCopy("UpdateDB.exe", "program");
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        StageAndCopy(std::string("RO_RES/") + name, name);
    StageAndCopy("RO_RES/sub/before.bin", "x");
    Stage("RO_RES/sub/bad.bin", "same length, last byte 1");
    PutOnDevice("RO_RES/sub/bad.bin", "same length, last byte 2");
    StageAndCopy("RO_RES/sub/after.bin", "y");

    RunMode(UPDATE_MODE_REBUILD);
    auto failed = MessagesOf(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].wParam, 0u);
    EXPECT_EQ(failed[0].text, OnDevice("RO_RES/sub/bad.bin"));
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_CHECK_FAILED);
    ExpectEnd(FALSE);

    // Checked files are gone from the staging folder; the bad one and
    // everything after it stay.
    EXPECT_FALSE(std::filesystem::exists(Staged("SCDB")));
    EXPECT_FALSE(std::filesystem::exists(Staged("UpdateDB.exe")));
    EXPECT_TRUE(std::filesystem::exists(Staged("RO_RES/sub/bad.bin")));
    for (const char* folder : {"RO_RES/sub", "RO_RES"}) {
        bool checked = true;
        for (const FolderEntry& entry : ListFolder(Staged(folder))) {
            if (entry.name == "bad.bin" || entry.name == "sub") {
                checked = false;
                continue;
            }
            EXPECT_NE(std::filesystem::exists(Staged(std::string(folder) + "/" + entry.name)), checked) << entry.name;
        }
    }
}

// Why a file failed, in its message, the log and the result: a copy that
// differs (no copy of this run to trust), a read that failed (its error), or
// after this run's own successful, flushed copy, other data on the medium or
// none: the card lost what it had accepted.
TEST_F(FileComparisonTest, AFailedFileSaysWhyItFailed)
{
    const std::string staged = "the image as staged";
    struct Case {
        const char* what;
        bool copiedThisRun;
        const char* onDevice; // null: none; "/": a folder that cannot be read as a file
        CardFailure failure;
        int result;
        const char* logged;
    } cases[] = {
        {"differs, not copied by this run", false, "the image as changed", {}, FLOW_RESULT_CHECK_FAILED, nullptr},
        {"differs after this run's copy",
         true,
         "the image as changed",
         {CardFault::LostData, 0},
         FLOW_RESULT_CARD_LOST_DATA,
         "\tdevice lost data it had accepted:"},
        {"gone after this run's copy",
         true,
         nullptr,
         {CardFault::LostData, 0},
         FLOW_RESULT_CARD_LOST_DATA,
         "\tdevice lost data it had accepted:"},
        {"unreadable after this run's copy",
         true,
         "/",
         {CardFault::None, EISDIR},
         FLOW_RESULT_CHECK_FAILED,
         "\tcheck failed:"},
    };
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage("KRM51app.bin", c.onDevice != nullptr && std::string(c.onDevice) == "/" ? std::string(40, 's') : staged);
        std::filesystem::remove_all(OnDevice("KRM51app.bin"));
        if (c.onDevice != nullptr && std::string(c.onDevice) == "/") {
            // A folder opens and has a length (made the staged one's), but reading it fails.
            std::filesystem::create_directory(OnDevice("KRM51app.bin"));
            struct stat folder {};
            ASSERT_EQ(::stat(OnDevice("KRM51app.bin").c_str(), &folder), 0);
            Stage("KRM51app.bin", std::string(static_cast<size_t>(folder.st_size), 's'));
        } else if (c.onDevice != nullptr) {
            PutOnDevice("KRM51app.bin", c.onDevice);
        }
        CardSession& card = RunContextOfFlow(m_flow).Card();
        card.ForgetWritten();
        if (c.copiedThisRun) {
            card.NoteWritten(OnDevice("KRM51app.bin"));
            card.NoteFlushed();
        }
        std::string log;
        ASSERT_NO_FATAL_FAILURE(CheckTheImageFailing(c.failure, c.result, log));
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        if (c.failure.error == EISDIR) {
            EXPECT_NE(log.find("check failed:" + OnDevice("KRM51app.bin") + " (EISDIR)"), std::string::npos) << log;
        }
    }
}

// A file of this run's copy reads back otherwise from a card that the kernel
// still shows: when the card was being pulled (its disk leaves sysfs a
// moment after the failure), the card was removed; when it stays, the card
// lost the data.
TEST_F(FileComparisonTest, AFileReadBackOtherwiseFromACardOnItsWayOutIsTheCardRemoved)
{
    struct Case {
        const char* what;
        bool pulled;
        CardFailure failure;
        int result;
        std::string logged;
    } cases[] = {
        {"pulled",
         true,
         {CardFault::Removed, 0},
         FLOW_RESULT_CHECK_FAILED,
         "\tdevice was removed:" + OnDevice("") + " (checking " + OnDevice("KRM51app.bin") + ")"},
        {"staying", false, {CardFault::LostData, 0}, FLOW_RESULT_CARD_LOST_DATA, "\tdevice lost data it had accepted:"},
    };
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PullableCard card(m_flow, m_device.Path());
        Stage("KRM51app.bin", "the image as staged");
        PutOnDevice("KRM51app.bin", "the image as torn o");
        RunContextOfFlow(m_flow).Card().NoteWritten(OnDevice("KRM51app.bin"));
        RunContextOfFlow(m_flow).Card().NoteFlushed();
        if (c.pulled)
            card.PullSoon();
        std::string log;
        ASSERT_NO_FATAL_FAILURE(CheckTheImageFailing(c.failure, c.result, log));
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST_F(FileComparisonTest, AFolderWithoutFilesDecidesNothing)
{
    std::filesystem::create_directories(Staged("SCDB/empty/deeper"));
    StageAndCopy("SCDB/TW_ULDB.bin", "points");
    RunMode(UPDATE_MODE_POINTS);
    EXPECT_FALSE(std::filesystem::exists(Staged("SCDB")));
    EXPECT_TRUE(MessagesOf(WM_CHECK_FAILED).empty());
    ExpectEnd(TRUE);
}

TEST_F(FileComparisonTest, AnUnknownModeChecksNothing)
{
    StageAndCopy("KRM51app.bin", "firmware");
    RunMode(-1);
    EXPECT_TRUE(std::filesystem::exists(Staged("KRM51app.bin")));
    EXPECT_TRUE(MessagesOf(WM_CHECK_PROGRESS).empty());
    ExpectEnd(FALSE);
}
