// Folders beside the program that cannot be written, met through fenrow-cli.
#include "faults/FaultRig.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The program's folder made read-only for as long as the object lives
// (permissions do not stop root; a read-only bind mount does).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : m_folder(folder)
    {
        EXPECT_EQ(RunCommand({"mount", "--bind", m_folder, m_folder}).status, 0);
        EXPECT_EQ(RunCommand({"mount", "-o", "remount,bind,ro", m_folder}).status, 0);
    }
    ~ReadOnlyFolder() { RunCommand({"umount", m_folder}); }

private:
    std::string m_folder;
};

} // namespace

class FolderFaults : public RigTest {};

TEST_F(FolderFaults, AnUnwritableLogStopsNothing)
{
    FaultServer server;
    VirtualCard card;
    CliRun cli;
    fs::create_directory(cli.App() + "Log.txt"); // the log cannot be created
    auto run = cli.Run(CliArguments(server.Host(), card, "points"), {server.Trust()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "更新完畢，請重新啟動測數速器!")) << run.output;
    EXPECT_EQ(ReadTree(card.Root()).size(), 2u);
    EXPECT_TRUE(fs::is_directory(cli.App() + "Log.txt"));
}

TEST_F(FolderFaults, AStagingFolderThatIsAFileFailsTheDownload)
{
    FaultServer server;
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    WriteTextFile(cli.Staging().substr(0, cli.Staging().size() - 1), "not a folder");
    auto run = cli.Run(CliArguments(server.Host(), card, "points"), {server.Trust()});
    EXPECT_EQ(run.status, 1) << run.output;
    // The local file's code, not the errno (ENOTDIR).
    EXPECT_TRUE(Contains(run.output, "下載檔案錯誤，錯誤碼:-1")) << run.output;
    EXPECT_EQ(ReadTextFile(cli.App() + "UpdateData"), "not a folder");
    EXPECT_EQ(ReadTree(card.Root()), kMarkedCard);
}

TEST_F(FolderFaults, AReadOnlyProgramFolderFailsTheDownload)
{
    FaultServer server;
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    CommandResult run;
    {
        ReadOnlyFolder readOnly(cli.App());
        // The user's folders, where the files go when the program's folder
        // refuses them, are read-only too.
        run =
            cli.Run(CliArguments(server.Host(), card, "points"),
                    {server.Trust(), "XDG_CACHE_HOME=" + cli.App() + "cache", "XDG_STATE_HOME=" + cli.App() + "state"});
    }
    EXPECT_EQ(run.status, 1) << run.output;
    // The staging folder could not be made, so the file's folder is missing:
    // the local file's code, never ENOENT's 2, which is an unreachable server's.
    EXPECT_TRUE(Contains(run.output, "下載檔案錯誤，錯誤碼:-1")) << run.output;
    EXPECT_EQ(ReadTree(card.Root()), kMarkedCard);
    EXPECT_FALSE(cli.HasLog());
}
