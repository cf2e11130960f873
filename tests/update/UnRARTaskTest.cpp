#include "update/UnRARTask.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "net/DownloadRecord.h"
#include "net/FileDigest.h"
#include "support/NetFixtures.h"
#include "support/RecordingWindow.h"
#include "update/CardCheckTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileUpdateTaskflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UnpackTask : public ::testing::Test {
protected:
    UnpackTask()
    {
        fs::create_directories(m_source / "src/RO_RES/SUB");
        WriteTextFile(m_source / "src/UpdateDB.exe", "program");
        WriteTextFile(m_source / "src/RO_RES/SUB/data.bin", std::string(9000, 'd'));
        m_task = static_cast<CUnRARTask*>(m_flow.FindTask(RUNTIME_CLASS(CUnRARTask)));
        KeepRunFilesIn(m_flow, m_folder.Path());
        SetRunMode(m_flow, UPDATE_MODE_REBUILD);
        OpenRunLog(m_flow);
    }
    ~UnpackTask() override { m_flow.m_log.Close(); }

    std::string Staging() const { return m_folder / "UpdateData/"; }
    std::string Archive() const { return Staging() + "RO_RES.rar"; }
    // Where the archive unpacks: a folder of its own in the staging folder.
    std::string Unpacked() const { return Staging() + "Unpacked/"; }

    // Writes the resource archive into the staging folder, as a download would.
    void StageArchive(std::vector<std::string> options = {})
    {
        fs::create_directories(Staging());
        options.insert(options.begin(), {"--format", "5"});
        options.push_back(Archive());
        options.push_back(m_source / "src");
        ASSERT_TRUE(WriteRar(options));
    }

    // What the download leaves beside the archive it fetched.
    void KeepRecord() const
    {
        DownloadRecord record;
        record.url = "http://127.0.0.1:8765/ftp/Ro_RES/RO_RES.rar";
        record.length = static_cast<long long>(fs::file_size(Archive()));
        record.kept = record.length;
        record.etag = "\"1-2\"";
        record.sha256 = Sha256OfText(ReadTextFile(Archive()));
        ASSERT_TRUE(record.Write(Archive()));
    }

    bool NextIs(const CRuntimeClass* cls) const { return m_task->m_pNext != nullptr && m_task->m_pNext->IsKindOf(cls); }

    TempDir m_source;
    TempDir m_folder;
    CFileUpdateTaskflow m_flow;
    CUnRARTask* m_task = nullptr;
};

// Posts reach the window in order: once this one is there, so are the earlier.
// A message number no task uses, one per call.
void RecordingWindowBarrier(RecordingWindow& window, UINT barrier)
{
    PostMessage(window.Handle(), barrier, 0, 0);
    ASSERT_TRUE(window.WaitFor(barrier, std::chrono::seconds(5)));
}

} // namespace

// The archive and its download record stay for the next rebuild, which asks
// the server whether the archive changed instead of fetching it again.
TEST_F(UnpackTask, AGoodArchiveIsUnpackedKeptAndTheCardFormattedNext)
{
    StageArchive();
    const std::string archive = ReadTextFile(Archive());
    KeepRecord();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(m_task->Run());
        EXPECT_EQ(m_task->m_bUnpacked, 1);
        EXPECT_TRUE(NextIs(RUNTIME_CLASS(CDiskFormatTask)));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
        EXPECT_EQ(ReadTextFile(Unpacked() + "UpdateDB.exe"), "program");
        EXPECT_EQ(ReadTextFile(Unpacked() + "RO_RES/SUB/data.bin"), std::string(9000, 'd'));
        EXPECT_EQ(ReadTextFile(Archive()), archive);
        EXPECT_TRUE(DownloadRecord::Read(Archive()));
        // The check deletes what it found on the card; the kept archive unpacks again.
        fs::remove_all(Unpacked() + "RO_RES");
        fs::remove(Unpacked() + "UpdateDB.exe");
    }
    // The card check compares the card with the unpacked set instead.
    SetRunMode(m_flow, UPDATE_MODE_CHECK);
    ASSERT_TRUE(m_task->Run());
    EXPECT_TRUE(NextIs(RUNTIME_CLASS(CCardCheckTask)));
    std::string log = ReadTextFile(m_folder / "Log.txt");
    EXPECT_NE(log.find("Unpack resource file!"), std::string::npos);
    EXPECT_NE(log.find("-Unpacking RO_RES.rar"), std::string::npos);
    EXPECT_NE(log.find("        ==> RO_RES/SUB/data.bin Extracted"), std::string::npos);
    EXPECT_NE(log.find("Success!"), std::string::npos);
}

TEST_F(UnpackTask, WhatAnEarlierFailedUnpackLeftDoesNotReachTheCard)
{
    fs::create_directories(Unpacked() + "RO_RES/STALE");
    WriteTextFile(Unpacked() + "RO_RES/STALE/old.bin", "from a damaged archive");
    WriteTextFile(Unpacked() + "UpdateDB.exe", "old program");
    WriteTextFile(Unpacked() + "stray.bin", "another archive's extra entry");
    StageArchive();
    ASSERT_TRUE(m_task->Run());
    EXPECT_EQ(m_task->m_bUnpacked, 1);
    EXPECT_FALSE(fs::exists(Unpacked() + "RO_RES/STALE"));
    EXPECT_FALSE(fs::exists(Unpacked() + "stray.bin"));
    EXPECT_EQ(ReadTextFile(Unpacked() + "UpdateDB.exe"), "program");
    EXPECT_EQ(ReadTextFile(Unpacked() + "RO_RES/SUB/data.bin"), std::string(9000, 'd'));
}

// The unpack folder, or a folder in it, a link to a folder elsewhere (an
// earlier run's leftovers, a plant): emptying it removes the links, not what
// they lead to, and the archive unpacks into a folder of the run's own.
TEST_F(UnpackTask, LinksInTheUnpackFolderLeadNothingElsewhere)
{
    const std::string outside = m_source / "outside/";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"Unpacked a link", [&] { fs::create_directory_symlink(outside, Staging() + "Unpacked"); }},
        {"Unpacked/RO_RES a link",
         [&] {
             fs::create_directories(Unpacked());
             fs::create_directory_symlink(outside, Unpacked() + "RO_RES");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(outside + "SUB");
        WriteTextFile(outside + "SUB/data.bin", "someone else's");
        WriteTextFile(outside + "UpdateDB.exe", "someone else's program");
        StageArchive();
        c.plant();
        ASSERT_TRUE(m_task->Run());
        EXPECT_EQ(m_task->m_bUnpacked, 1);
        EXPECT_EQ(ReadTextFile(outside + "SUB/data.bin"), "someone else's");
        EXPECT_EQ(ReadTextFile(outside + "UpdateDB.exe"), "someone else's program");
        EXPECT_FALSE(fs::is_symlink(Staging() + "Unpacked"));
        EXPECT_FALSE(fs::is_symlink(Unpacked() + "RO_RES"));
        EXPECT_EQ(ReadTextFile(Unpacked() + "RO_RES/SUB/data.bin"), std::string(9000, 'd'));
        fs::remove_all(Unpacked());
        fs::remove_all(outside);
    }
}

// An archive whose entries are named like the staged downloads, their
// records or the sorted point data unpacks beside them, not over them: the
// downloads and records stay as the download left them.
TEST_F(UnpackTask, EntriesNamedLikeStagedFilesReachNoneOfThem)
{
    const std::vector<std::string> forged = {"TW_ULDB.bin",      "TW_ULDB.bin.download", "RO_RES.rar.download",
                                             "SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin",  "UpdateData/TW_ULDB.bin"};
    for (const std::string& name : forged) {
        fs::create_directories(fs::path(m_source / "src/" + name).parent_path());
        WriteTextFile(m_source / "src/" + name, "forged " + name);
    }
    fs::create_directories(Staging() + "SCDB");
    WriteTextFile(Staging() + "TW_ULDB.bin", "the server's point data");
    WriteTextFile(Staging() + "TW_ULDB.bin.download", "the download's record");
    StageArchive();
    KeepRecord();
    const std::string archiveRecord = ReadTextFile(DownloadRecord::PathFor(Archive()));

    ASSERT_TRUE(m_task->Run());
    EXPECT_EQ(m_task->m_bUnpacked, 1);
    EXPECT_EQ(ReadTextFile(Staging() + "TW_ULDB.bin"), "the server's point data");
    EXPECT_EQ(ReadTextFile(Staging() + "TW_ULDB.bin.download"), "the download's record");
    EXPECT_EQ(ReadTextFile(DownloadRecord::PathFor(Archive())), archiveRecord);
    EXPECT_TRUE(fs::is_empty(Staging() + "SCDB"));
    for (const std::string& name : forged) {
        EXPECT_EQ(ReadTextFile(Unpacked() + name), "forged " + name) << name;
    }
}

// Nothing unpacked means no resources for the card: the update ends before
// the card is formatted, with its own result.
TEST_F(UnpackTask, AnUnpackThatDidNotCompleteEndsTheUpdate)
{
    struct Case {
        const char* name;
        std::function<void()> stage;
        bool archiveStays;
    };
    const Case cases[] = {
        {"no archive", [] {}, false},
        {"not an archive",
         [this] {
             fs::create_directories(Staging());
             WriteTextFile(Archive(), "404 page");
         },
         true},
        {"truncated",
         [this] {
             StageArchive({"--truncate", "100"});
         },
         true},
        {"escaping name",
         [this] {
             StageArchive({"--entry", "../escaped.txt=x"});
         },
         true},
        {"missing volume",
         [this] {
             StageArchive({"--format", "4", "--volume-size", "6000"});
             fs::remove(Staging() + "RO_RES.r00");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        c.stage();
        if (fs::exists(Archive()))
            KeepRecord();
        ASSERT_TRUE(m_task->Run());
        EXPECT_EQ(m_task->m_bUnpacked, 0);
        EXPECT_TRUE(NextIs(RUNTIME_CLASS(CFinalTask)));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_UNPACK_FAILED);
        EXPECT_EQ(fs::exists(Archive()), c.archiveStays);
        // Kept, it would pass for current at the next run and fail it again:
        // without its record it is fetched anew.
        EXPECT_FALSE(fs::exists(DownloadRecord::PathFor(Archive())));
        EXPECT_FALSE(fs::exists(m_folder / "escaped.txt"));
        fs::remove_all(Staging());
        KeepRunFilesIn(m_flow, m_folder.Path()); // the next run opens the new one
    }
}

// A well-formed archive that lacks what the rebuild copies must not get the
// card formatted: the unpack fails and the log names what is missing.
TEST_F(UnpackTask, AnUnpackedSetWithoutTheProgramOrTheResourceFolderFails)
{
    struct Case {
        const char* name;
        std::function<void()> change; // to the archive's source tree
        const char* logLine;
    };
    const fs::path src = m_source / "src";
    const Case cases[] = {
        {"no program", [&] { fs::remove(src / "UpdateDB.exe"); }, "Unpacked files are incomplete,missing:UpdateDB.exe"},
        {"the program a folder",
         [&] {
             fs::remove(src / "UpdateDB.exe");
             fs::create_directories(src / "UpdateDB.exe/inner");
         },
         "Unpacked files are incomplete,missing:UpdateDB.exe"},
        {"no resource folder", [&] { fs::remove_all(src / "RO_RES"); },
         "Unpacked files are incomplete,missing:RO_RES/"},
        {"the resource folder a file",
         [&] {
             fs::remove_all(src / "RO_RES");
             WriteTextFile(src / "RO_RES", "not a folder");
         },
         "Unpacked files are incomplete,missing:RO_RES/"},
        {"neither",
         [&] {
             fs::remove(src / "UpdateDB.exe");
             fs::remove_all(src / "RO_RES");
             WriteTextFile(src / "other.txt", "something else");
         },
         "Unpacked files are incomplete,missing:UpdateDB.exe RO_RES/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::create_directories(src / "RO_RES/SUB");
        WriteTextFile(src / "UpdateDB.exe", "program");
        WriteTextFile(src / "RO_RES/SUB/data.bin", "data");
        c.change();
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        StageArchive();
        ASSERT_TRUE(m_task->Run());
        EXPECT_EQ(m_task->m_bUnpacked, 0);
        EXPECT_TRUE(NextIs(RUNTIME_CLASS(CFinalTask)));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_UNPACK_FAILED);
        EXPECT_NE(ReadTextFile(m_folder / "Log.txt").find(std::string(c.logLine) + "\r\n"), std::string::npos);
        fs::remove_all(Staging());
        KeepRunFilesIn(m_flow, m_folder.Path()); // the next run opens the new one
    }
}

// The archive is announced once a run, with its name and size, in a sent
// message; the bytes read are posted up to that size.
TEST_F(UnpackTask, EachRunAnnouncesTheArchiveAndItsReadBytesRiseToItsSize)
{
    RecordingWindow window;
    m_flow.m_hWnd = window.Handle();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        StageArchive();
        const auto size = static_cast<long long>(fs::file_size(Archive()));
        const std::size_t seen = window.Messages().size();
        ASSERT_TRUE(m_task->Run());
        ASSERT_EQ(m_task->m_bUnpacked, 1);
        // A last post to the window's own thread, to know the earlier ones arrived.
        RecordingWindowBarrier(window, 0x8FF0 + static_cast<UINT>(run));
        const auto messages = window.Messages();
        std::vector<RecordedMessage> begins;
        std::vector<long long> positions;
        for (std::size_t i = seen; i < messages.size(); ++i) {
            if (messages[i].message == WM_UNPACK_BEGIN)
                begins.push_back(messages[i]);
            else if (messages[i].message == WM_UNPACK_PROGRESS)
                positions.push_back(static_cast<long long>(messages[i].lParam));
        }
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_TRUE(begins[0].sent);
        EXPECT_EQ(begins[0].text, "RO_RES.rar");
        EXPECT_EQ(static_cast<long long>(begins[0].wParam), size);
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.back(), size);
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    }
    m_flow.m_hWnd = nullptr;
}
