// A run's request is a plain value: making one, or a flow or a window that
// holds one, touches nothing; MakeRunRequest takes the places and limits of
// the machine, once, and the run keeps what its request carries.
#include "support/DriveFixture.h"
#include "support/FlowRun.h"
#include "support/RecordingWindow.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include "update/FileUpdateTaskflow.h"
#include "update/UpdateRunRequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool IsEmptyFolder(const std::string& path)
{
    return fs::is_directory(path) && fs::directory_iterator(path) == fs::directory_iterator();
}

// A user whose home and XDG folders are empty, running a program from a
// folder that other accounts may write (so that the staging folder's rule
// sends it to the user's cache, which it creates when asked).
class EmptyHome {
public:
    EmptyHome()
    {
        ::mkdir(m_program.c_str(), 0777);
        ::chmod(m_program.c_str(), 0777);
        ::mkdir(m_home.c_str(), 0700);
    }
    const std::string& Home() const { return m_home; }
    const std::string& Program() const { return m_program; }

private:
    TempDir m_dir;
    std::string m_program = m_dir / "program/";
    std::string m_home = m_dir / "home";
    ScopedEnv m_homeVariable{"HOME", m_home.c_str()};
    ScopedEnv m_cache{"XDG_CACHE_HOME", nullptr};
    ScopedEnv m_state{"XDG_STATE_HOME", nullptr};
    ProgramFolderScope m_programFolder{m_program};
};

} // namespace

TEST(UpdateRunRequest, ADefaultRequestTouchesNoFile)
{
    EmptyHome user;
    {
        const UpdateRunRequest request;
        EXPECT_TRUE(request.staging.folder.empty());
        EXPECT_TRUE(request.logFolder.empty());
        // The flow holds a request from its construction on.
        CFileUpdateTaskflow flow;
        EXPECT_TRUE(flow.Request().staging.folder.empty());
        // A request nobody placed is not run: its lock and log would land
        // wherever the process stands.
        EXPECT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::NotStarted);
        EXPECT_FALSE(flow.IsWorkerRunning());
    }
    EXPECT_TRUE(IsEmptyFolder(user.Home()));
    EXPECT_TRUE(IsEmptyFolder(user.Program()));

    // The same user's request made by the program's rule: the cache folder
    // is named, not made (a run makes it on its walk down from ~/.cache).
    const UpdateRunRequest made = MakeRunRequest();
    EXPECT_EQ(made.staging.folder, user.Home() + "/.cache/fenrow/UpdateData/");
    EXPECT_EQ(made.staging.base, user.Home() + "/.cache/");
    EXPECT_FALSE(fs::exists(user.Home() + "/.cache"));
}

// Unset: the built-in figures, in a default request and a made one alike;
// set: the made request carries them, and a change of the environment after
// it changes nothing of it.
TEST(UpdateRunRequest, MakeRunRequestReadsTheLimitsOnce)
{
    EmptyHome user;
    const UpdateRunRequest defaults;
    EXPECT_EQ(defaults.stallSeconds, 60);
    EXPECT_EQ(defaults.downloadCeiling, 4LL * 1024 * 1024 * 1024 - 1);
    EXPECT_EQ(defaults.stopTimeoutMs, 5000u);
    EXPECT_EQ(defaults.elevationCommand, "/usr/bin/pkexec");
    {
        const ScopedEnv stall("FENROW_STALL_SECONDS", nullptr);
        const ScopedEnv ceiling("FENROW_DOWNLOAD_CEILING", nullptr);
        const ScopedEnv stop("FENROW_STOP_TIMEOUT_MS", nullptr);
        const ScopedEnv elevation("FENROW_ELEVATION_COMMAND", nullptr);
        const UpdateRunRequest made = MakeRunRequest();
        EXPECT_EQ(made.stallSeconds, defaults.stallSeconds);
        EXPECT_EQ(made.downloadCeiling, defaults.downloadCeiling);
        EXPECT_EQ(made.stopTimeoutMs, defaults.stopTimeoutMs);
        EXPECT_EQ(made.elevationCommand, defaults.elevationCommand);
    }
    auto stall = std::make_unique<ScopedEnv>("FENROW_STALL_SECONDS", "7");
    auto ceiling = std::make_unique<ScopedEnv>("FENROW_DOWNLOAD_CEILING", "123456");
    auto stop = std::make_unique<ScopedEnv>("FENROW_STOP_TIMEOUT_MS", "250");
    auto elevation = std::make_unique<ScopedEnv>("FENROW_ELEVATION_COMMAND", "/opt/test/elevate");
    UpdateRunRequest chosen;
    chosen.mode = UPDATE_MODE_REBUILD;
    chosen.downloadHost = "mirror.example:9000";
    chosen.stallSeconds = 1; // what the front end held is no limit of the run
    const UpdateRunRequest made = MakeRunRequest(chosen);
    stall.reset();
    ceiling.reset();
    stop.reset();
    elevation.reset();
    EXPECT_EQ(made.mode, UPDATE_MODE_REBUILD);
    EXPECT_EQ(made.downloadHost, "mirror.example:9000");
    EXPECT_EQ(made.stallSeconds, 7);
    EXPECT_EQ(made.downloadCeiling, 123456);
    EXPECT_EQ(made.stopTimeoutMs, 250u);
    EXPECT_EQ(made.elevationCommand, "/opt/test/elevate");
}

// Stopping the run waits as long as its request says, whatever the
// environment said when the flow was made.
TEST(UpdateRunRequest, TheRunsStopWaitIsItsRequests)
{
    TempDir dir;
    DriveFixture noDrives;
    RecordingWindow window;
    CFileUpdateTaskflow flow;
    flow.m_hWnd = window.Handle();
    EXPECT_EQ(flow.m_dwStopTimeoutMs, 5000u);
    UpdateRunRequest request;
    request.driveSource = noDrives.Source();
    request.stopTimeoutMs = 250;
    KeepRunFilesIn(request, dir.Path());
    ASSERT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Started);
    EXPECT_EQ(flow.m_dwStopTimeoutMs, 250u);
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    window.Close();
}
