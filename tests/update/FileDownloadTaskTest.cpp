/*
 * Runs the download task against a local HTTP server and checks what it fetches and stages, the
 * messages it gives a recording window, the result it leaves in the flow and the task it names as
 * next. The fixture points the run's request at that server and at a temporary folder; a test then
 * picks a mode, changes the served files or the request, calls Run() and reads the outcome. A file
 * named like a served one with .status or .fault added steers the server's answer. Staged files
 * survive between runs of one test, which the tests of kept, sorted and cut files build on.
 */
#include "update/FileDownloadTask.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "files/Paths.h"
#include "net/HttpDownload.h"
#include "support/HangDeadline.h"
#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"
#include "support/RecordingWindow.h"
#include "update/FileCopier.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StatusTexts.h"
#include "update/UnRARTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string kUldb = "/ftp/SCDB/TW_ULDB.bin";
const std::string kUldbNv = "/ftp/SCDB/TW_ULDB_NV.bin";
const std::string kFirmware = "/ftp/Fw/KRM51app.bin";
const std::string kArchive = "/ftp/Ro_RES/RO_RES.rar";

class DownloadTask : public ::testing::Test {
protected:
    // The certificate variable takes its value from m_server, so m_server has to stay declared
    // before m_bundle: members are built in order of declaration, not in the order written here.
    DownloadTask() : m_bundle("SSL_CERT_FILE", m_server.CaFile().c_str())
    {
        // The constants keep the leading slash that the server records in its requests, while
        // AddFile() gets the path without it, such as ftp/SCDB/TW_ULDB.bin.
        for (const std::string& path : {kUldb, kUldbNv, kFirmware, kArchive})
            m_server.AddFile(path.substr(1), "content of " + path);
        ChangeRequest(m_flow, [&](UpdateRunRequest& request) {
            request.downloadHost = m_server.Host();
            KeepRunFilesIn(request, m_folder.Path());
        });
        m_flow.m_hWnd = m_window.Handle();
        // Opened after the request has been given the temporary folder, because LogText() looks
        // for Log.txt there.
        OpenRunLog(m_flow);
    }
    // This body runs before the members are destroyed, so the log is closed while its temporary
    // folder still exists.
    ~DownloadTask() override { m_flow.m_log.Close(); }

    // Tests call this again after Run() to read m_nLastResult or m_pNext, so they rely on getting
    // the flow's one task and not a new one.
    CFileDownloadTask& Task() { return OwnedTask<CFileDownloadTask>(m_flow); }
    std::string Staged(const std::string& name) const { return m_folder / ("UpdateData/" + name); }
    std::string LogText() const { return ReadTextFile(m_folder / "Log.txt"); }
    // The errors the task asked the window to show.
    std::vector<RecordedMessage> ShownErrors() const
    {
        std::vector<RecordedMessage> found;
        for (const RecordedMessage& m : m_window.Messages()) {
            if (m.message == WM_SHOW_ERROR)
                found.push_back(m);
        }
        return found;
    }
    std::vector<RecordedMessage> DownloadMessages() const
    {
        std::vector<RecordedMessage> found;
        for (const RecordedMessage& m : m_window.Messages()) {
            // Selects by message number, so the begin, end and failed messages must lie inside
            // this range and the file and progress messages outside it; four successful runs are
            // expected to match exactly 8 times.
            if (m.message >= WM_DOWNLOAD_BEGIN && m.message <= WM_DOWNLOAD_FAILED)
                found.push_back(m);
        }
        return found;
    }

    HttpTestServer m_server;
    ScopedEnv m_bundle;
    TempDir m_folder;
    RecordingWindow m_window;
    CFileUpdateTaskflow m_flow;
};

struct ModeCase {
    int mode;
    std::vector<std::string> paths;
    const CRuntimeClass* next;
};

} // namespace

TEST_F(DownloadTask, EachModeFetchesItsListInOrder)
{
    const ModeCase cases[] = {
        {UPDATE_MODE_POINTS, {kUldb, kUldbNv}, RUNTIME_CLASS(CFileCopier)},
        {UPDATE_MODE_FIRMWARE, {kFirmware}, RUNTIME_CLASS(CFileCopier)},
        {UPDATE_MODE_REBUILD, {kUldb, kUldbNv, kArchive}, RUNTIME_CLASS(CUnRARTask)},
        // The card check fetches what a rebuild puts on the card, and the
        // firmware image only for a card that holds one (see below).
        {UPDATE_MODE_CHECK, {kUldb, kUldbNv, kArchive}, RUNTIME_CLASS(CUnRARTask)},
    };
    // The server's request list grows over all four cases, so this marks where the current case
    // starts: 0, then 2, 3 and 6. Files kept from an earlier case are still asked about, which is
    // why each mode shows its full list.
    size_t requested = 0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        SetRunMode(m_flow, c.mode);
        ASSERT_TRUE(Task().Run());
        std::vector<std::string> requests = m_server.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(requested), requests.end()), c.paths);
        requested = requests.size();
        for (const std::string& path : c.paths)
            EXPECT_EQ(ReadTextFile(Staged(GetFileNameFromUrl(path))), "content of " + path);
        EXPECT_TRUE(Task().m_bDownloaded);
        EXPECT_EQ(Task().m_nLastResult, 200);
        ASSERT_NE(Task().m_pNext, nullptr);
        EXPECT_TRUE(Task().m_pNext->IsKindOf(c.next));
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
        EXPECT_NE(LogText().find("File is Downloading:mode is " + std::to_string(c.mode)), std::string::npos);
    }
    // Begin and end were sent (the worker waited) and nothing failed.
    std::vector<RecordedMessage> messages = DownloadMessages();
    // Begin and end frame a run and not a file: four runs that ask for nine files still give 4 x 2
    // messages.
    ASSERT_EQ(messages.size(), 8u);
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].message, i % 2 == 0 ? WM_DOWNLOAD_BEGIN : WM_DOWNLOAD_END);
        EXPECT_TRUE(messages[i].sent);
    }
}

TEST_F(DownloadTask, AFailedFileStopsTheRestAndEndsTheUpdate)
{
    // Only the first file of the list is taken away. The second is still served, so its absence
    // from the staging folder shows that the task stopped and not that the file was missing too.
    std::filesystem::remove(m_server.Root() / kUldb.substr(1));
    SetRunMode(m_flow, UPDATE_MODE_POINTS);
    ASSERT_TRUE(Task().Run());

    // Missing over HTTPS, then at its listed http:// address.
    EXPECT_EQ(m_server.SchemesAndPaths(), (std::vector<std::string>{"https " + kUldb, "http " + kUldb}));
    EXPECT_FALSE(Task().m_bDownloaded);
    EXPECT_EQ(Task().m_nLastResult, 404);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
    ASSERT_NE(Task().m_pNext, nullptr);
    EXPECT_TRUE(Task().m_pNext->IsKindOf(RUNTIME_CLASS(CFinalTask)));
    EXPECT_FALSE(std::filesystem::exists(Staged("TW_ULDB_NV.bin")));
    EXPECT_NE(LogText().find("Failed to download file,the error code is 404"), std::string::npos);

    // The failure is posted, so the worker does not wait for the window to handle it. Waiting for
    // the end message, which is expected after it, keeps the count below from being taken too
    // early.
    ASSERT_TRUE(m_window.WaitFor(WM_DOWNLOAD_END, std::chrono::seconds(5)));
    std::vector<RecordedMessage> messages = DownloadMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].message, WM_DOWNLOAD_FAILED);
    EXPECT_EQ(messages[1].wParam, 404u);
    EXPECT_FALSE(messages[1].sent);
    EXPECT_EQ(messages[2].message, WM_DOWNLOAD_END);
}

// A file over the ceiling, or one the staging folder has no room for, ends
// the update as a failed download, with a code, a status text and a log line
// of its own; nothing of it stays in the staging folder.
TEST_F(DownloadTask, ARefusedDownloadSaysWhyAndEndsTheUpdate)
{
    m_server.AddFile(kUldb.substr(1), std::string(200000, 'u'));
    const std::string staging = m_folder / "UpdateData";
    std::filesystem::create_directories(staging);
    // The file of 200000 bytes is above both limits used here, the ceiling of 100000 and the 65536
    // bytes of the small tmpfs, so the first two cases each meet their own limit. The third passes
    // both and fails on the folder that has the file's name.
    struct Case {
        const char* what;
        long long ceiling;  // the run's, which its request carries
        bool smallStaging;  // a 64 KiB tmpfs (of this user's alone, or the staging goes elsewhere)
        bool folderInPlace; // a folder where the file is to go
        int code;
        const char* text;
        std::string logLine;
    } cases[] = {
        {"over the ceiling", 100000, false, false, DOWNLOAD_TOO_LARGE,
         "下載檔案錯誤，檔案大小超過上限，已停止下載，錯誤碼:-27",
         "Download is larger than the ceiling of 100000 bytes, nothing of it kept:TW_ULDB.bin"},
        {"no room", kLargestDownload, true, false, DOWNLOAD_NO_SPACE,
         "下載檔案錯誤，暫存資料夾所在的磁碟空間不足，錯誤碼:-28",
         "Not enough free space for the download in " + staging + "/ (200000 bytes needed, "},
        {"no local file", kLargestDownload, false, true, DOWNLOAD_LOCAL_FILE_FAILED, "下載檔案錯誤，錯誤碼:-1",
         "Local file could not be written:" + staging + "/TW_ULDB.bin (EISDIR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeRequest(m_flow, [&](UpdateRunRequest& request) { request.downloadCeiling = c.ceiling; });
        // The order of the conditions matters: a mount is tried only for the case that wants one
        // and only as root. When it cannot be made, this case alone is skipped and the others
        // still run.
        if (c.smallStaging &&
            (::geteuid() != 0 || ::mount("fenrow-test", staging.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0))
            continue; // mounting needs root
        if (c.folderInPlace)
            std::filesystem::create_directory(Staged("TW_ULDB.bin"));
        // The flow is shared by the cases. Without this reset, the failure left by the case before
        // could satisfy the check of the result below even if this run had set none.
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        SetRunMode(m_flow, UPDATE_MODE_POINTS);
        ASSERT_TRUE(Task().Run());
        // MNT_DETACH takes the mount out of the tree at once, even if something in it is still in
        // use. The log lies outside the mounted folder, so the checks below can still read it.
        if (c.smallStaging)
            ::umount2(staging.c_str(), MNT_DETACH);
        EXPECT_EQ(Task().m_nLastResult, c.code);
        EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
        EXPECT_TRUE(Task().m_pNext->IsKindOf(RUNTIME_CLASS(CFinalTask)));
        EXPECT_EQ(DownloadFailedText(c.code), c.text);
        EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
        // Something may stand at this path only in the last case, and then it is the folder the
        // test itself put there.
        EXPECT_EQ(std::filesystem::exists(Staged("TW_ULDB.bin")), c.folderInPlace);
        // One call clears up after each case: remove() deletes an empty folder as well as a file,
        // and it reports no error when nothing is there.
        std::filesystem::remove(Staged("TW_ULDB.bin"));
    }
}

// The ceiling is the run's: one that the environment lowers once the run's
// request was made stops nothing of this run.
TEST_F(DownloadTask, TheCeilingIsTheOneTheRequestCarries)
{
    m_server.AddFile(kUldb.substr(1), std::string(200000, 'u'));
    // The fixture's constructor has already made the request by now. Had the task consulted the
    // environment again, the 200000 bytes would have been over 100000 and refused.
    const ScopedEnv lowered("FENROW_DOWNLOAD_CEILING", "100000");
    SetRunMode(m_flow, UPDATE_MODE_POINTS);
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(Task().m_nLastResult, 200);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
    EXPECT_EQ(std::filesystem::file_size(Staged("TW_ULDB.bin")), 200000u);
}

TEST_F(DownloadTask, NoServerReportsTwo)
{
    // Nothing is expected to listen on port 1 of the loopback address, so connecting fails without
    // any outside network being involved.
    ChangeRequest(m_flow, [&](UpdateRunRequest& request) { request.downloadHost = "127.0.0.1:1"; });
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(Task().m_nLastResult, DOWNLOAD_UNREACHABLE);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
    EXPECT_TRUE(Task().m_pNext->IsKindOf(RUNTIME_CLASS(CFinalTask)));
    // The failure reaches the user through the result and the download messages; the task must not
    // ask for an error to be shown as well.
    EXPECT_TRUE(ShownErrors().empty());
}

TEST_F(DownloadTask, ACreatedAnswerCountsAsSuccess)
{
    // The server answers with the status held in the .status file. The task keeps 201 as its last
    // result instead of turning it into 200, and goes on to the copier as usual.
    m_server.AddFile(kFirmware.substr(1) + ".status", "201");
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    ASSERT_TRUE(Task().Run());
    EXPECT_TRUE(Task().m_bDownloaded);
    EXPECT_EQ(Task().m_nLastResult, 201);
    EXPECT_TRUE(Task().m_pNext->IsKindOf(RUNTIME_CLASS(CFileCopier)));
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_OK);
}

TEST_F(DownloadTask, TwoRunsBuildTheSameList)
{
    SetRunMode(m_flow, UPDATE_MODE_REBUILD);
    ASSERT_TRUE(Task().Run());
    std::vector<std::string> first;
    // Taken as text and not as pointers, because the next Run() builds the list anew and the items
    // of this one need not outlive it.
    for (const DownloadItem* item : Task().m_vecDownloads)
        first.push_back(item->strUrl + " " + item->strLocalPath);
    ASSERT_TRUE(Task().Run());
    std::vector<std::string> second;
    for (const DownloadItem* item : Task().m_vecDownloads)
        second.push_back(item->strUrl + " " + item->strLocalPath);
    // Three entries after each run show that the list is rebuilt and not appended to, which would
    // give 6 the second time.
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first, second);
    // Two runs of three files make 6 requests, since a file that is already staged is still asked
    // about.
    EXPECT_EQ(m_server.Requests().size(), 6u);
}

// The firmware image is on a card only when the firmware mode put it there.
TEST_F(DownloadTask, TheCardCheckFetchesTheFirmwareOnlyForACardThatHoldsIt)
{
    TempDir card;
    SetRunMode(m_flow, UPDATE_MODE_CHECK);
    // The temporary folder plays the card. The image written to it next must be there before
    // Run(), as its presence is what adds the firmware to the end of the list.
    RunContextOfFlow(m_flow).MoveDeviceRoot(card.Path());
    WriteTextFile(card / "KRM51app.bin", "an older image");
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{kUldb, kUldbNv, kArchive, kFirmware}));
    EXPECT_EQ(ReadTextFile(Staged("KRM51app.bin")), "content of " + kFirmware);
    // The newly fetched image goes to the staging folder only; a check must leave the card's own
    // copy as it was.
    EXPECT_EQ(ReadTextFile(card / "KRM51app.bin"), "an older image");
}

TEST_F(DownloadTask, AnUnknownModeFetchesNothingAndSucceeds)
{
    // Mode 7 matches none of the lists, and an empty list counts as downloaded because nothing in
    // it failed. The copier treats the same mode the other way and ends with m_bCopyOK FALSE.
    SetRunMode(m_flow, 7);
    ASSERT_TRUE(Task().Run());
    EXPECT_TRUE(Task().m_vecDownloads.empty());
    EXPECT_TRUE(Task().m_bDownloaded);
    EXPECT_TRUE(m_server.Requests().empty());
}

// Each file is announced with its name and length in a sent message (the name
// is valid only while the worker waits); then the positions are posted, rising
// to the length, few enough for a fast download not to flood the window.
TEST_F(DownloadTask, EachFileIsAnnouncedAndItsPositionsRiseToItsLength)
{
    // Large enough to show positions between the first and the last, which files of a few dozen
    // bytes need not have.
    const std::string big(3'000'000, 'r');
    m_server.AddFile(kArchive.substr(1), big);
    SetRunMode(m_flow, UPDATE_MODE_REBUILD);
    ASSERT_TRUE(Task().Run());
    ASSERT_TRUE(m_window.WaitFor(WM_DOWNLOAD_END, std::chrono::seconds(5)));

    struct FileSeen {
        std::string name;
        long long length;
        std::vector<long long> positions;
    };
    std::vector<FileSeen> files;
    // Files are fetched one after another, so a position belongs to the file announced last. The
    // message carries the length in wParam for a file and the position in lParam for progress.
    for (const RecordedMessage& m : m_window.Messages()) {
        if (m.message == WM_DOWNLOAD_FILE) {
            EXPECT_TRUE(m.sent);
            files.push_back({m.text, static_cast<long long>(m.wParam), {}});
        } else if (m.message == WM_DOWNLOAD_PROGRESS) {
            EXPECT_FALSE(m.sent);
            ASSERT_FALSE(files.empty()) << "a position before its file";
            files.back().positions.push_back(static_cast<long long>(m.lParam));
        }
    }
    ASSERT_EQ(files.size(), 3u);
    // The small files hold "content of " and their own path, so the lengths are 11 + 21 = 32 and
    // 11 + 24 = 35 bytes.
    const std::vector<std::pair<std::string, long long>> expected = {
        {"TW_ULDB.bin", static_cast<long long>(("content of " + kUldb).size())},
        {"TW_ULDB_NV.bin", static_cast<long long>(("content of " + kUldbNv).size())},
        {"RO_RES.rar", static_cast<long long>(big.size())},
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(files[i].name, expected[i].first);
        EXPECT_EQ(files[i].length, expected[i].second);
        ASSERT_FALSE(files[i].positions.empty());
        EXPECT_EQ(files[i].positions.front(), 0);
        EXPECT_EQ(files[i].positions.back(), files[i].length);
        EXPECT_TRUE(std::is_sorted(files[i].positions.begin(), files[i].positions.end()));
        // A hundredth of the archive is 30000 bytes, which makes about 100 posts; the limit of 110
        // leaves ten for those sent because time has passed.
        EXPECT_LE(files[i].positions.size(), 110u) << "one post a hundredth, a few more for time";
    }
    // Two posts would be just the 0 at the start and the full length at the end.
    EXPECT_GT(files[2].positions.size(), 2u) << "the big file moves on screen";
}

// The run's request holds the stall limit, whatever the process's default: a
// server that stops sending half way fails the download once it has run out.
TEST_F(DownloadTask, AStalledDownloadFailsAfterTheRequestsStallLimit)
{
    // With this .fault file the server begins the body and then stops sending while the connection
    // stays open, so only the stall limit can end the download.
    WriteTextFile(m_server.Root() / (kFirmware.substr(1) + ".fault"), "stall-body");
    ChangeRequest(m_flow, [](UpdateRunRequest& request) {
        request.mode = UPDATE_MODE_FIRMWARE;
        request.stallSeconds = 1;
    });
    // A steady clock is used so that a change of the system time during the test cannot distort
    // the measured wait.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Task().Run());
    // The server holds the line for a minute, the process's limit.
    ExpectNoHang("stalled download", std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Errors of the transfer itself are reported as curl's own code added to a base, which keeps
    // them apart from HTTP statuses and the task's other codes.
    EXPECT_EQ(Task().m_nLastResult, DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
}

TEST_F(DownloadTask, AServerWithoutALengthFailsAsBeforeAndAnnouncesNothing)
{
    WriteTextFile(m_server.Root() / (kFirmware.substr(1) + ".fault"), "no-length");
    SetRunMode(m_flow, UPDATE_MODE_FIRMWARE);
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(Task().m_nLastResult, DOWNLOAD_NO_CONTENT_LENGTH);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
    ASSERT_TRUE(m_window.WaitFor(WM_DOWNLOAD_END, std::chrono::seconds(5)));
    // A file is announced together with its length, so an answer without one must be turned down
    // before the window hears of any file or position.
    for (const RecordedMessage& m : m_window.Messages()) {
        EXPECT_NE(m.message, WM_DOWNLOAD_FILE);
        EXPECT_NE(m.message, WM_DOWNLOAD_PROGRESS);
    }
    const auto messages = DownloadMessages();
    ASSERT_GE(messages.size(), 2u);
    // The begin message comes first even for a download that fails, which puts the failure at
    // index 1.
    EXPECT_EQ(messages[1].message, WM_DOWNLOAD_FAILED);
    EXPECT_EQ(messages[1].wParam, static_cast<WPARAM>(DOWNLOAD_NO_CONTENT_LENGTH));
}

// A second rebuild finds every file kept and current: it only asks, the
// server sends no file's bytes, and the window still sees each file whole.
TEST_F(DownloadTask, ASecondRunAsksAboutKeptFilesAndFetchesNone)
{
    SetRunMode(m_flow, UPDATE_MODE_REBUILD);
    ASSERT_TRUE(Task().Run());
    // Both counts are taken between the runs, so the checks below look at the second run alone.
    const std::size_t first = m_server.Answers().size();
    const std::size_t seen = m_window.Messages().size();
    ASSERT_TRUE(Task().Run());
    ASSERT_TRUE(m_window.WaitFor(WM_DOWNLOAD_END, std::chrono::seconds(5)));

    EXPECT_TRUE(Task().m_bDownloaded);
    // The server's 304 is not handed on: a kept file that is still current reports 200, just like
    // one that was fetched.
    EXPECT_EQ(Task().m_nLastResult, 200);
    const auto answers = m_server.Answers();
    ASSERT_EQ(answers.size(), first + 3);
    for (std::size_t i = first; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 304) << answers[i].path;
        EXPECT_EQ(answers[i].bytes, 0) << answers[i].path;
    }
    for (const std::string& path : {kUldb, kUldbNv, kArchive})
        EXPECT_EQ(ReadTextFile(Staged(GetFileNameFromUrl(path))), "content of " + path);
    const std::string log = LogText();
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB_NV.bin", "RO_RES.rar"})
        EXPECT_NE(log.find(std::string("Kept file is current:") + name + "\r\n"), std::string::npos) << log;

    const auto messages = m_window.Messages();
    // The position starts at -1, which no length equals, so a file that was announced but never
    // given a position fails the last check.
    std::vector<std::pair<long long, long long>> files; // announced length, last position
    for (std::size_t i = seen; i < messages.size(); ++i) {
        if (messages[i].message == WM_DOWNLOAD_FILE)
            files.emplace_back(static_cast<long long>(messages[i].wParam), -1);
        else if (messages[i].message == WM_DOWNLOAD_PROGRESS && !files.empty())
            files.back().second = static_cast<long long>(messages[i].lParam);
    }
    ASSERT_EQ(files.size(), 3u);
    for (const auto& [length, position] : files) {
        // The answers carried no bytes, yet the window must get a real length and a final position
        // equal to it, or the progress display would stop short for kept files.
        EXPECT_GT(length, 0);
        EXPECT_EQ(position, length);
    }
}

// The copier moves the point data into the staging folder's SCDB/, where a
// failed copy leaves it: the next run puts it back beside its record and
// asks about it instead of fetching it again.
TEST_F(DownloadTask, PointDataLeftSortedByAFailedCopyIsAskedAboutNotFetched)
{
    SetRunMode(m_flow, UPDATE_MODE_POINTS);
    ASSERT_TRUE(Task().Run());
    // Stands in for the copier: the files are moved by hand into the layout that a failed copy
    // leaves, without running one.
    std::filesystem::create_directories(Staged("SCDB"));
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB_NV.bin"})
        std::filesystem::rename(Staged(name), Staged(std::string("SCDB/") + name));
    const std::size_t first = m_server.Answers().size();

    ASSERT_TRUE(Task().Run());
    EXPECT_TRUE(Task().m_bDownloaded);
    const auto answers = m_server.Answers();
    // Exactly two more answers, both 304, mean that the files were found in SCDB and only asked
    // about.
    ASSERT_EQ(answers.size(), first + 2);
    EXPECT_EQ(answers[first].status, 304);
    EXPECT_EQ(answers[first + 1].status, 304);
    EXPECT_EQ(ReadTextFile(Staged("TW_ULDB.bin")), "content of " + kUldb);
    // The file was moved back and not copied, so the sorted folder holds no second one.
    EXPECT_FALSE(std::filesystem::exists(Staged("SCDB/TW_ULDB.bin")));
}

// A cut archive is resumed by the next run, which says so in the log.
TEST_F(DownloadTask, ACutFileIsResumedByTheNextRun)
{
    // The server cuts the body half way, so the first run keeps 1000000 of the 2000000 bytes and
    // fails because the size does not match the announced length.
    const std::string big(2'000'000, 'r');
    m_server.AddFile(kArchive.substr(1), big);
    WriteTextFile(m_server.Root() / (kArchive.substr(1) + ".fault"), "close-mid-body");
    SetRunMode(m_flow, UPDATE_MODE_REBUILD);
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(Task().m_nLastResult, DOWNLOAD_SIZE_MISMATCH);
    EXPECT_EQ(m_flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);

    // With the fault file gone the server answers in full again, and the result is set back so
    // that the failure of the first run does not carry over.
    std::filesystem::remove(m_server.Root() / (kArchive.substr(1) + ".fault"));
    RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
    ASSERT_TRUE(Task().Run());
    EXPECT_EQ(Task().m_nLastResult, 200);
    EXPECT_EQ(ReadTextFile(Staged("RO_RES.rar")), big);
    // The archive is last in the list, so the last answer is its own. Status 206 means a part was
    // sent, here the missing 2000000 - 1000000 bytes.
    EXPECT_EQ(m_server.Answers().back().status, 206);
    EXPECT_EQ(m_server.Answers().back().bytes, 1'000'000);
    EXPECT_NE(LogText().find("Download resumed at 1000000:RO_RES.rar\r\n"), std::string::npos) << LogText();
}
