// What others can do to the staging folder, met through fenrow-cli: a link
// planted in it, a program folder other accounts can write, a kept file
// changed behind its record's back.
#include "faults/FaultRig.h"

#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The server's answers to the requests for path.
std::vector<int> StatusesFor(const FaultServer& server, const std::string& path)
{
    std::vector<int> statuses;
    for (const auto& answer : server.Answers()) {
        if (answer.path == path)
            statuses.push_back(answer.status);
    }
    return statuses;
}

} // namespace

class StagingFaults : public RigTest {};

// A link planted where the point data is staged leads the download nowhere:
// the file it points to keeps its bytes, and the card gets the server's data.
TEST_F(StagingFaults, APlantedLinkChangesNothingOutsideTheStagingFolder)
{
    FaultServer server;
    VirtualCard card;
    CliRun cli;
    TempDir elsewhere;
    const std::string unrelated = elsewhere / "unrelated.conf";
    WriteTextFile(unrelated, "someone else's settings\n");
    fs::create_directories(cli.Staging());
    fs::create_symlink(unrelated, cli.Staging() + "TW_ULDB.bin");
    fs::create_symlink(unrelated, cli.Staging() + "TW_ULDB_NV.bin.download");

    const CommandResult run = cli.Run(CliArguments(server.Host(), card, "points"), {server.Trust()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadTextFile(unrelated) == "someone else's settings\n") << "the file the link leads to was written";
    const auto onCard = ReadTree(card.Root());
    ASSERT_EQ(onCard.count("SCDB/TW_ULDB.bin"), 1u);
    EXPECT_TRUE(onCard.at("SCDB/TW_ULDB.bin") == server.File("SCDB/TW_ULDB.bin"));
    EXPECT_TRUE(onCard.at("SCDB/TW_ULDB_NV.bin") == server.File("SCDB/TW_ULDB_NV.bin"));
}

// A program folder that another account can write (a portable copy on shared
// media) takes no staged files and no log: they go to the user's cache and
// state folders, and the log says where and why.
TEST_F(StagingFaults, AProgramFolderOthersCanWriteStagesInTheUsersCache)
{
    FaultServer server;
    VirtualCard card;
    CliRun cli;
    TempDir home;
    ASSERT_EQ(::chmod(cli.App().c_str(), 0775), 0);
    const CommandResult run =
        cli.Run(CliArguments(server.Host(), card, "points"),
                {server.Trust(), "XDG_CACHE_HOME=" + home.Path() + "cache", "XDG_STATE_HOME=" + home.Path() + "state"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(fs::exists(cli.Staging()));
    EXPECT_FALSE(fs::exists(cli.App() + "Log.txt"));
    EXPECT_TRUE(fs::is_directory(home / "cache/fenrow/UpdateData"));
    const std::string line = "\tStaging folder:" + home.Path() + "cache/fenrow/UpdateData/ (the program's folder " +
                             cli.App() + " can be written by other accounts (mode 0775))\r\n";
    const std::string log = ReadTextFile(home / "state/fenrow/Log.txt");
    EXPECT_TRUE(Contains(log, line)) << log;
    EXPECT_EQ(ReadTree(card.Root()).count("SCDB/TW_ULDB.bin"), 1u);

    // Its own again, it stages beside the program.
    ASSERT_EQ(::chmod(cli.App().c_str(), 0755), 0);
    EXPECT_EQ(cli.Run(CliArguments(server.Host(), card, "points"), {server.Trust()}).status, 0);
    EXPECT_TRUE(fs::is_directory(cli.Staging()));
    EXPECT_TRUE(Contains(cli.Log(), "\tStaging folder:" + cli.Staging() +
                                        " (the program's folder is this user's and no other account can write it)\r\n"))
        << cli.Log();
}

// The cache folder the files go to instead, with its UpdateData/ (or the
// fenrow/ above it) a link to another folder: the run stages nothing there,
// nor anywhere; it ends before the card is looked at and the log says why.
TEST_F(StagingFaults, ALinkOnTheWayToTheUsersCacheRefusesTheRun)
{
    FaultServer server;
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    ASSERT_EQ(::chmod(cli.App().c_str(), 0775), 0); // the files go to the cache folder
    for (const char* link : {"cache/fenrow/UpdateData", "cache/fenrow"}) {
        SCOPED_TRACE(link);
        TempDir home;
        TempDir elsewhere;
        fs::create_directories(home / link);
        fs::remove(home / link);
        fs::create_directory_symlink(elsewhere.Path(), home / link);
        const CommandResult run = cli.Run(
            CliArguments(server.Host(), card, "points"),
            {server.Trust(), "XDG_CACHE_HOME=" + home.Path() + "cache", "XDG_STATE_HOME=" + home.Path() + "state"});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "the run wrote where the link leads";
        const std::string log = ReadTextFile(home / "state/fenrow/Log.txt");
        EXPECT_TRUE(Contains(log, "\tStaging folder refused:the folder " + home / link + "/ is a link\r\n")) << log;
        EXPECT_EQ(ReadTree(card.Root()), kMarkedCard);
        EXPECT_TRUE(server.Requests().empty()) << "nothing was to be downloaded";
    }
}

// The archive a rebuild kept, changed behind its record's back (the same
// length, one byte other): the next rebuild fetches it whole instead of
// taking the server's 304 for it, and says so.
TEST_F(StagingFaults, AKeptArchiveChangedBehindItsRecordIsFetchedWhole)
{
    FaultServer server;
    VirtualCard card;
    CliRun cli;
    const std::vector<std::string> rebuild = CliArguments(server.Host(), card, "rebuild");
    ASSERT_EQ(cli.Run(rebuild, {server.Trust()}).status, 0);
    const std::string kept = cli.Staging() + "RO_RES.rar";
    ASSERT_TRUE(fs::exists(kept));
    std::string archive = ReadTextFile(kept);
    archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x20);
    WriteTextFile(kept, archive);

    const CommandResult run = cli.Run(rebuild, {server.Trust()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(StatusesFor(server, "/ftp/Ro_RES/RO_RES.rar"), (std::vector<int>{200, 200}));
    EXPECT_TRUE(ReadTextFile(kept) == server.File("Ro_RES/RO_RES.rar"));
    EXPECT_TRUE(Contains(cli.Log(), "\tKept file does not match its record, downloading it whole:RO_RES.rar\r\n"))
        << cli.Log();
}
