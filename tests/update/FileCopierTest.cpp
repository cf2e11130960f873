#include "FileTaskFixture.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "files/ClosingPool.h"
#include "files/FolderListing.h"
#include "support/DriveFixture.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

class FileCopierTest : public FileTaskFixture {
protected:
    CFileCopier& copier = OwnedTask<CFileCopier>(m_flow);
    CTask* comparison = m_flow.FindTask(RUNTIME_CLASS(CFileComparisonTask));
    CTask* final = m_flow.FindTask(RUNTIME_CLASS(CFinalTask));

    void RunMode(int mode)
    {
        SetRunMode(m_flow, mode);
        copier.Run();
    }
    void ExpectEnd(LPARAM outcome, CTask* next)
    {
        EXPECT_EQ(copier.m_bCopyOK, outcome);
        EXPECT_EQ(ParamsOf(WM_COPY_BEGIN), (std::vector<LPARAM>{0}));
        EXPECT_EQ(ParamsOf(WM_COPY_END), (std::vector<LPARAM>{outcome}));
        for (UINT message : {WM_COPY_BEGIN, WM_COPY_END, WM_COPY_FAILED})
            for (const auto& record : MessagesOf(message))
                EXPECT_TRUE(record.sent);
        for (const auto& record : MessagesOf(WM_COPY_PROGRESS))
            EXPECT_FALSE(record.sent);
        EXPECT_EQ(copier.m_pNext, next);
    }
    void StageSystemData()
    {
        Stage("TW_ULDB.bin", "points");
        Stage("TW_ULDB_NV.bin", "nv points");
        Stage("UpdateDB.exe", "program");
    }
};

TEST_F(FileCopierTest, FirmwareModeCopiesTheImageToTheRoot)
{
    Stage("KRM51app.bin", "firmware");
    RunMode(UPDATE_MODE_FIRMWARE);
    EXPECT_EQ(FilesUnder(OnDevice("")), (std::vector<std::string>{"KRM51app.bin"}));
    EXPECT_EQ(ReadTextFile(OnDevice("KRM51app.bin")), "firmware");
    EXPECT_EQ(ParamsOf(WM_COPY_PROGRESS), (std::vector<LPARAM>{1}));
    EXPECT_EQ(MessagesOf(WM_TASK_STAGE).size(), 1u);
    ExpectEnd(TRUE, comparison);
    EXPECT_NE(ReadTextFile(m_program / "Log.txt").find("Copying File!"), std::string::npos);
}

TEST_F(FileCopierTest, PointModeSortsTheDownloadsAndCreatesTheDeviceFolder)
{
    Stage("TW_ULDB.bin", "points");
    Stage("TW_ULDB_NV.bin", "nv points");
    RunMode(UPDATE_MODE_POINTS);
    // The flat originals are gone from the staging folder, so sorting leaves one staged copy of
    // each point file, under SCDB.
    EXPECT_EQ(FilesUnder(Staged("")), (std::vector<std::string>{"SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin"}));
    EXPECT_EQ(FilesUnder(OnDevice("")), (std::vector<std::string>{"SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin"}));
    EXPECT_EQ(ReadTextFile(OnDevice("SCDB/TW_ULDB_NV.bin")), "nv points");
    // The first 1, 2 come from sorting inside the staging folder, the second from copying the tree
    // to the device: the count starts again for the tree.
    EXPECT_EQ(ParamsOf(WM_COPY_PROGRESS), (std::vector<LPARAM>{1, 2, 1, 2}));
    EXPECT_TRUE(MessagesOf(WM_COPY_FAILED).empty());
    ExpectEnd(TRUE, comparison);
}

TEST_F(FileCopierTest, AFailedSortingCopyIsReportedButTheTreeIsStillCopied)
{
    Stage("TW_ULDB.bin", "points");
    RunMode(UPDATE_MODE_POINTS);
    auto failed = MessagesOf(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].wParam, static_cast<WPARAM>(ENOENT));
    EXPECT_EQ(failed[0].text, StagedAsShown("SCDB/TW_ULDB_NV.bin"));
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_COPY_FAILED);
    EXPECT_EQ(FilesUnder(OnDevice("")), (std::vector<std::string>{"SCDB/TW_ULDB.bin"}));
    ExpectEnd(TRUE, comparison);
}

TEST_F(FileCopierTest, RebuildModeRecreatesADeepTreeAndReplacesOldFiles)
{
    StageSystemData();
    Stage("RO_RES/top.bin", "0");
    Stage("RO_RES/l1/a.bin", "1");
    Stage("RO_RES/l1/l2/b.bin", "2");
    Stage("RO_RES/l1/l2/l3/c.bin", "3");
    // Both old contents are longer than the new ones, 16 bytes against 7 here, so writing over
    // them without dropping the old tail would show in the text read back.
    PutOnDevice("UpdateDB.exe", "an older program");
    PutOnDevice("RO_RES/l1/a.bin", "an older resource");

    RunMode(UPDATE_MODE_REBUILD);
    EXPECT_EQ(FilesUnder(OnDevice("")),
              (std::vector<std::string>{"RO_RES/l1/a.bin", "RO_RES/l1/l2/b.bin", "RO_RES/l1/l2/l3/c.bin",
                                        "RO_RES/top.bin", "SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin", "UpdateDB.exe"}));
    EXPECT_EQ(ReadTextFile(OnDevice("UpdateDB.exe")), "program");
    EXPECT_EQ(ReadTextFile(OnDevice("RO_RES/l1/a.bin")), "1");
    EXPECT_EQ(ReadTextFile(OnDevice("RO_RES/l1/l2/l3/c.bin")), "3");
    // Sorting 1 2, data tree 1 2, program 3, resource tree from 1 again.
    EXPECT_EQ(ParamsOf(WM_COPY_PROGRESS), (std::vector<LPARAM>{1, 2, 1, 2, 3, 1, 2, 3, 4}));
    ExpectEnd(TRUE, comparison);
}

// The bytes bound for the card are announced once, counted as they are
// written (the sorting copies inside the staging folder count for nothing),
// and the card's flush is a step of its own after the last of them.
TEST_F(FileCopierTest, TheCardsBytesAreCountedAndTheFlushIsAStepOfItsOwn)
{
    StageSystemData(); // 6 + 9 + 7 bytes
    // 3 MiB, large enough for byte counts to be posted while this one file is being written, and
    // not only between files.
    Stage("RO_RES/big.bin", std::string(size_t{3} * 1024 * 1024, 'b'));
    Stage("RO_RES/l1/small.bin", "small");
    // 22 bytes of system data, 3145728 of the big file and 5 of "small": 3145755. Had the sorting
    // copies counted, the 15 bytes of point data would be in there twice.
    const long long total = 6 + 9 + 7 + 3 * 1024 * 1024 + 5;
    RunMode(UPDATE_MODE_REBUILD);
    ExpectEnd(TRUE, comparison);

    const auto amount = MessagesOf(WM_COPY_AMOUNT);
    ASSERT_EQ(amount.size(), 1u);
    EXPECT_TRUE(amount[0].sent);
    EXPECT_EQ(static_cast<long long>(amount[0].wParam), total);
    const auto bytes = ParamsOf(WM_COPY_BYTES);
    ASSERT_GE(bytes.size(), 4u) << "the big file moves on within itself";
    EXPECT_EQ(bytes.front(), 0);
    EXPECT_EQ(bytes.back(), total);
    // Equal neighbours are allowed, but the count may not fall back, for instance by starting
    // again at the resource tree.
    EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
    for (const auto& record : MessagesOf(WM_COPY_BYTES))
        EXPECT_FALSE(record.sent);

    // In order: the amount, its bytes, the flush, the end.
    std::vector<UINT> order;
    // A run of byte counts counts once.
    for (const RecordedMessage& m : m_window.Messages()) {
        const bool step = m.message == WM_COPY_AMOUNT || m.message == WM_COPY_FLUSH || m.message == WM_COPY_END;
        // A byte count after the flush would open a second run and so break the expected order.
        const bool firstBytes = m.message == WM_COPY_BYTES && (order.empty() || order.back() != WM_COPY_BYTES);
        if (step || firstBytes)
            order.push_back(m.message);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_COPY_AMOUNT, WM_COPY_BYTES, WM_COPY_FLUSH, WM_COPY_END}));
    const auto flush = MessagesOf(WM_COPY_FLUSH);
    ASSERT_EQ(flush.size(), 1u);
    EXPECT_TRUE(flush[0].sent);
}

TEST_F(FileCopierTest, AnEmptyResourceTreeSucceeds)
{
    StageSystemData();
    // A folder without files has no copy step that could set the outcome, yet it must be created
    // on the device and the run must still succeed.
    std::filesystem::create_directories(Staged("RO_RES/empty"));
    RunMode(UPDATE_MODE_REBUILD);
    EXPECT_TRUE(std::filesystem::is_directory(OnDevice("RO_RES/empty")));
    ExpectEnd(TRUE, comparison);
}

TEST_F(FileCopierTest, AnUndeletableFileInASubFolderEndsTheWholeTree)
{
    StageSystemData();
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"})
        Stage(std::string("RO_RES/") + name, name);
    Stage("RO_RES/sub/stuck.bin", "new");
    Stage("RO_RES/sub/zz.bin", "zz");
    PutOnDevice("RO_RES/sub/stuck.bin", "old");
    UndeletableFile stuck(OnDevice("RO_RES/sub/stuck.bin"));
    if (!stuck.Active())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    RunMode(UPDATE_MODE_REBUILD);
    auto failed = MessagesOf(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(CardFailureOf(failed[0]), (CardFailure{CardFault::None, EEXIST}));
    EXPECT_EQ(failed[0].text, OnDevice("RO_RES/sub/stuck.bin"));
    EXPECT_EQ(ReadTextFile(OnDevice("RO_RES/sub/stuck.bin")), "old");
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_COPY_FAILED);
    ExpectEnd(FALSE, final);
    EXPECT_TRUE(MessagesOf(WM_COPY_FLUSH).empty()) << "the failure stays in the status label";

    // Files listed before the failing one are on the device, none after it.
    bool beforeFailure = true;
    for (const FolderEntry& entry : ListFolder(Staged("RO_RES/sub"))) {
        if (entry.name == "stuck.bin") {
            beforeFailure = false;
            continue;
        }
        EXPECT_EQ(std::filesystem::exists(OnDevice("RO_RES/sub/" + entry.name)), beforeFailure) << entry.name;
    }
    beforeFailure = true;
    for (const FolderEntry& entry : ListFolder(Staged("RO_RES"))) {
        if (entry.name == "sub") {
            beforeFailure = false;
            continue;
        }
        EXPECT_EQ(std::filesystem::exists(OnDevice("RO_RES/" + entry.name)), beforeFailure) << entry.name;
    }
}

// A copy fails on a card that the kernel still shows: when the card was
// being pulled (its disk leaves sysfs a moment after the failure), the card
// was removed; when it stays, the failure is the card's own error.
TEST_F(FileCopierTest, AFailedCopyOnACardOnItsWayOutIsTheCardRemoved)
{
    struct Case {
        const char* what;
        bool pulled;
        CardFailure failure;
        const char* logged;
    } cases[] = {
        {"pulled", true, {CardFault::Removed, EEXIST}, "\tdevice was removed:"},
        {"staying", false, {CardFault::None, EEXIST}, "\tcopy failed:"},
    };
    Stage("KRM51app.bin", "new firmware");
    PutOnDevice("KRM51app.bin", "old firmware");
    UndeletableFile stuck(OnDevice("KRM51app.bin"));
    if (!stuck.Active())
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PullableCard card(m_flow, m_device.Path());
        const size_t failedBefore = MessagesOf(WM_COPY_FAILED).size();
        const size_t logBefore = ReadTextFile(m_program / "Log.txt").size();
        if (c.pulled)
            card.PullSoon();
        RunMode(UPDATE_MODE_FIRMWARE);

        const auto failed = MessagesOf(WM_COPY_FAILED);
        ASSERT_EQ(failed.size(), failedBefore + 1);
        EXPECT_EQ(CardFailureOf(failed.back()), c.failure);
        EXPECT_EQ(failed.back().text, OnDevice("KRM51app.bin"));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_COPY_FAILED);
        const std::string log = ReadTextFile(m_program / "Log.txt").substr(logBefore);
        EXPECT_NE(log.find(c.logged + OnDevice("")), std::string::npos) << log;
    }
}

// The card can go between the copier's look and its mkdir: the folder then
// stands on another file system (the bare mount point folder on the
// system's disk). Here another volume stands where the card's resource
// folder is; the folders made in it are taken back, and the card was removed.
TEST_F(FileCopierTest, AFolderMadeOffTheCardIsTakenBackAndTheCardRemoved)
{
    StageSystemData();
    Stage("RO_RES/sub/a.bin", "a");
    const std::string other = OnDevice("RO_RES");
    std::filesystem::create_directories(other);
    if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{other};
    RunMode(UPDATE_MODE_REBUILD);

    const auto failed = MessagesOf(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(CardFailureOf(failed[0]).fault, CardFault::Removed);
    EXPECT_TRUE(std::filesystem::is_empty(other)) << "the other volume took a folder";
    EXPECT_FALSE(copier.m_bCopyOK);
}

TEST_F(FileCopierTest, AnUnknownModeCopiesNothing)
{
    Stage("KRM51app.bin", "firmware");
    StageSystemData();
    RunMode(7);
    EXPECT_TRUE(FilesUnder(OnDevice("")).empty());
    EXPECT_TRUE(MessagesOf(WM_COPY_PROGRESS).empty());
    ExpectEnd(FALSE, final);
}

TEST_F(FileCopierTest, AnAbortStopsBeforeTheNextFile)
{
    RecordingWindow window([this](RecordedMessage& record) -> LRESULT {
        if (record.message == WM_COPY_BEGIN)
            copier.Abort();
        return 0;
    });
    m_flow.m_hWnd = window.Handle();
    StageSystemData();
    Stage("RO_RES/a.bin", "a");
    RunMode(UPDATE_MODE_REBUILD);
    window.Close();
    EXPECT_TRUE(FilesUnder(OnDevice("")).empty());
    EXPECT_FALSE(copier.m_bCopyOK);
    EXPECT_EQ(copier.m_pNext, final);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
}

TEST_F(FileCopierTest, AnAbortDuringATreeEndsItBetweenFiles)
{
    // Progress is posted, so the copier may finish several more files before the abort reaches it.
    // A thousand files leave room for that; without the abort 1002 would arrive under SCDB.
    constexpr int kFiles = 1000;
    RecordingWindow window([this](RecordedMessage& record) -> LRESULT {
        // Sorting reports only 1 and 2, so the first 3 belongs to the tree copy to the device.
        if (record.message == WM_COPY_PROGRESS && record.lParam == 3)
            copier.Abort();
        return 0;
    });
    m_flow.m_hWnd = window.Handle();
    Stage("TW_ULDB.bin", "points");
    Stage("TW_ULDB_NV.bin", "nv points");
    for (int i = 0; i < kFiles; ++i)
        Stage("SCDB/many/f" + std::to_string(i), "x");
    RunMode(UPDATE_MODE_POINTS);
    window.Close();
    EXPECT_LT(FilesUnder(OnDevice("SCDB")).size(), static_cast<size_t>(kFiles));
    EXPECT_FALSE(copier.m_bCopyOK);
    EXPECT_EQ(copier.m_pNext, final);
}

// A folder that the card refuses ends the copy with the folder's own error
// and path, before any file into it reports the folder missing instead, and
// even when no file was copied before it.
TEST_F(FileCopierTest, AFolderTheCardRefusesEndsTheCopyWithItsOwnError)
{
    struct Case {
        const char* what;
        int mode;
        const char* refusing;             // made immutable on the device: nothing can be created in it
        std::vector<std::string> failing; // the folder reported, under the device root
    };
    const Case cases[] = {
        {"the point folder", UPDATE_MODE_POINTS, "", {"SCDB"}},
        {"resource folders deeper down, no file copied before them",
         UPDATE_MODE_REBUILD,
         "RO_RES/sub",
         {"RO_RES/sub/one", "RO_RES/sub/two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& staged : std::filesystem::directory_iterator(Staged("")))
            std::filesystem::remove_all(staged.path());
        std::filesystem::remove_all(OnDevice(""));
        std::filesystem::create_directories(OnDevice(c.refusing));
        StageSystemData();
        // Folders beside the refusing one, listed before or after it: none
        // of their files may turn the outcome back to success.
        Stage("RO_RES/before/a.bin", "a");
        Stage("RO_RES/sub/one/b.bin", "b");
        Stage("RO_RES/sub/two/c.bin", "c");
        Stage("RO_RES/after/d.bin", "d");
        UndeletableFile refusing(OnDevice(c.refusing));
        if (!refusing.Active())
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        const size_t failedBefore = MessagesOf(WM_COPY_FAILED).size();

        RunMode(c.mode);
        auto failed = MessagesOf(WM_COPY_FAILED);
        ASSERT_EQ(failed.size(), failedBefore + 1);
        EXPECT_EQ(CardFailureOf(failed.back()), (CardFailure{CardFault::None, EPERM}));
        EXPECT_NE(std::find_if(c.failing.begin(), c.failing.end(),
                               [&](const std::string& folder) { return failed.back().text == OnDevice(folder); }),
                  c.failing.end())
            << failed.back().text;
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_COPY_FAILED);
        EXPECT_FALSE(copier.m_bCopyOK);
        EXPECT_EQ(copier.m_pNext, final);
    }
}

namespace {

// Descriptors of this process that stand for files under folder.
int OpenFilesUnder(const std::string& folder)
{
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder))
            ++open;
    }
    return open;
}

size_t ThreadsOfThisProcess()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

} // namespace

// The device root mounted as the desktop mounts a card (vfat with `flush`,
// whose every close of a written file waits): the copies' closes overlap on
// threads of their own.
class FlushMountedCopierTest : public FileCopierTest {
protected:
    FlushMountedCopierTest()
    {
        struct stat root {};
        ::stat(m_device.Path().c_str(), &root);
        std::string target = m_device.Path();
        target.pop_back();
        m_machine.AddMount(target, "/dev/sdz1", "vfat", major(root.st_dev), minor(root.st_dev),
                           "rw,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,"
                           "showexec,utf8,flush,errors=remount-ro",
                           "rw,nosuid,nodev,relatime");
        ChangeRequest(m_flow, [&](UpdateRunRequest& request) { request.driveSource = m_machine.Source(); });
    }

    // Many more files than the pool keeps open at once, in folders.
    std::vector<std::string> StageManyFiles()
    {
        std::vector<std::string> names;
        for (int i = 0; i < 3 * CClosingPool::kMaxOpen; ++i) {
            names.push_back("RO_RES/set" + std::to_string(i % 4) + "/res" + std::to_string(i) + ".bin");
            Stage(names.back(), std::string(static_cast<size_t>(1000 + 37 * i), static_cast<char>('a' + i % 26)));
        }
        return names;
    }

    DriveFixture m_machine;
};

// Every copy is on the card, whole and closed, when the flush step begins;
// progress counts each file once, in order; nothing of the pool outlives
// the copy.
TEST_F(FlushMountedCopierTest, EveryCopyIsWholeAndClosedWhenTheCopyEnds)
{
    StageSystemData();
    const std::vector<std::string> names = StageManyFiles();
    const size_t threadsBefore = ThreadsOfThisProcess();
    RunMode(UPDATE_MODE_REBUILD);
    ExpectEnd(TRUE, comparison);
    for (const std::string& name : names)
        EXPECT_EQ(ReadTextFile(OnDevice(name)), ReadTextFile(Staged(name))) << name;
    EXPECT_EQ(OpenFilesUnder(m_device.Path()), 0) << "a copy on the card is still open";
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "a closing thread outlived the copy";
    std::vector<LPARAM> positions = ParamsOf(WM_COPY_PROGRESS);
    ASSERT_GE(positions.size(), names.size());
    positions.erase(positions.begin(), positions.end() - static_cast<std::ptrdiff_t>(names.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], static_cast<LPARAM>(i + 1));
    ASSERT_EQ(MessagesOf(WM_COPY_FLUSH).size(), 1u);
}

// A file that fails while earlier ones still wait for their close: that
// file is named, the copy ends there, and the closes are all done and their
// threads gone when the copy's end is told.
TEST_F(FlushMountedCopierTest, AFailureWhileClosesAreUnderWayEndsTheCopyCleanly)
{
    StageSystemData();
    StageManyFiles();
    Stage("RO_RES/set3/zz-stuck.bin", "new");
    PutOnDevice("RO_RES/set3/zz-stuck.bin", "old");
    UndeletableFile stuck(OnDevice("RO_RES/set3/zz-stuck.bin"));
    if (!stuck.Active())
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    const size_t threadsBefore = ThreadsOfThisProcess();
    RunMode(UPDATE_MODE_REBUILD);
    const auto failed = MessagesOf(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].wParam, static_cast<WPARAM>(EEXIST));
    EXPECT_EQ(failed[0].text, OnDevice("RO_RES/set3/zz-stuck.bin"));
    ExpectEnd(FALSE, final);
    EXPECT_EQ(OpenFilesUnder(m_device.Path()), 0) << "a copy on the card is still open";
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "a closing thread outlived the copy";
}
