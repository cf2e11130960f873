// Damaged or hostile resource archives, met through a fenrow-cli rebuild: the
// unpack fails, the card is neither formatted nor written, and nothing lands
// outside the staging folder.
#include "faults/FaultRig.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace {

struct ArchiveCase {
    const char* what;
    std::vector<std::string> writerOptions; // for scripts/rarwriter.py
    const char* servedVolume;               // the file of the written set that is served
    bool withProgram = true;                // UpdateDB.exe in the archive
};

// The resource set of a rebuild, written by the archive writer with options.
std::string WriteArchive(const TempDir& work, const ArchiveCase& c)
{
    fs::create_directories(work / "src/RO_RES/sub");
    if (c.withProgram)
        WriteTextFile(work / "src/UpdateDB.exe", std::string(3000, 'M'));
    WriteTextFile(work / "src/RO_RES/a.txt", std::string(5000, 'a'));
    WriteTextFile(work / "src/RO_RES/sub/b.bin", std::string(5000, 'b'));
    fs::create_directories(work / "set");
    std::vector<std::string> command{"python3", SourcePath("scripts/rarwriter.py")};
    command.insert(command.end(), c.writerOptions.begin(), c.writerOptions.end());
    command.push_back(work / "set/RO_RES.rar");
    command.push_back(work / "src");
    EXPECT_EQ(RunProgram(command), 0);
    return ReadTextFile(work / ("set/" + std::string(c.servedVolume)));
}

struct Outcome {
    CommandResult result;
    std::map<std::string, std::string> card;
    std::vector<std::string> appEntries; // what the program folder holds
    std::map<std::string, std::string> staged;
    bool escaped = false;
    std::string log;
    std::map<std::string, std::string> servedPointData; // as the card's SCDB/ should hold it
};

Outcome RunCase(const ArchiveCase& c)
{
    TempDir work;
    FaultServer server;
    server.Replace("Ro_RES/RO_RES.rar", WriteArchive(work, c));
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    Outcome outcome;
    outcome.result = cli.Run(CliArguments(server.Host(), card, "rebuild"), {server.Trust()});
    outcome.card = ReadTree(card.Root());
    for (const auto& entry : fs::directory_iterator(cli.App()))
        outcome.appEntries.push_back(entry.path().filename().string());
    std::sort(outcome.appEntries.begin(), outcome.appEntries.end());
    outcome.staged = ReadTree(cli.Staging());
    outcome.escaped = fs::exists(fs::path(cli.App()).parent_path().parent_path() / "escaped.txt");
    outcome.log = cli.Log();
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB_NV.bin"})
        outcome.servedPointData["SCDB/" + std::string(name)] = server.File("SCDB/" + std::string(name));
    return outcome;
}

} // namespace

class ArchiveFaults : public RigTest {};

TEST_F(ArchiveFaults, EachFailsTheUnpackBeforeTheFormat)
{
    const std::vector<ArchiveCase> cases = {
        {"truncated", {"--truncate", "100"}, "RO_RES.rar"},
        {"truncated, RAR 4", {"--format", "4", "--truncate", "100"}, "RO_RES.rar"},
        {"a missing volume", {"--volume-size", "4096"}, "RO_RES.part1.rar"},
        {"a .. entry", {"--entry", "../escaped.txt=out of the staging folder"}, "RO_RES.rar"},
        {"a deeper .. entry", {"--entry", "RO_RES/../../../escaped.txt=out"}, "RO_RES.rar"},
        {"an absolute entry", {"--entry", "/tmp/escaped.txt=out"}, "RO_RES.rar"},
        {"a symbolic link to an absolute path", {"--symlink", "RO_RES/outside=/etc"}, "RO_RES.rar"},
        {"a symbolic link upwards", {"--symlink", "RO_RES/up=../../.."}, "RO_RES.rar"},
        {"a symbolic link to a folder", {"--symlink", "RO_RES/dir=sub"}, "RO_RES.rar"},
        {"a dangling symbolic link, RAR 4", {"--format", "4", "--symlink", "RO_RES/gone=c.txt"}, "RO_RES.rar"},
        {"a hard link out of the archive", {"--hardlink", "RO_RES/h=../escaped.txt"}, "RO_RES.rar"},
        // libarchive 3.6 reports encryption for RAR 4 entries only.
        {"encrypted entries", {"--format", "4", "--encrypted"}, "RO_RES.rar"},
    };
    std::vector<std::future<Outcome>> running;
    running.reserve(cases.size());
    for (const auto& c : cases)
        running.push_back(std::async(std::launch::async, RunCase, std::cref(c)));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        Outcome outcome = running[i].get();
        const std::string& output = outcome.result.output;
        EXPECT_EQ(outcome.result.status, 7) << output;
        EXPECT_TRUE(Contains(output, "解壓縮中")) << output;
        EXPECT_FALSE(Contains(output, "格式化中")) << output;
        EXPECT_TRUE(Contains(output, "檔案解壓縮失敗，請重新更新!")) << output;
        EXPECT_EQ(outcome.card, kMarkedCard);
        EXPECT_EQ(outcome.appEntries,
                  (std::vector<std::string>{"Log.txt", "UpdateData", "UpdateData.claim", "UpdateData.lock",
                                            "fenrow-cli", "fenrow-format", "locale"}));
        EXPECT_FALSE(outcome.escaped);
        // The downloads stay for the next run, the archive with them; so do
        // the entries extracted before the failing one.
        EXPECT_EQ(outcome.staged.count("TW_ULDB.bin"), 1u);
        EXPECT_EQ(outcome.staged.count("RO_RES.rar"), 1u);
    }
}

// An archive that also brings entries named like the staged downloads, their
// records and the point data: they unpack into a folder of their own, and
// nothing reaches the card's SCDB/ that the server did not send.
TEST_F(ArchiveFaults, EntriesNamedLikeStagedFilesReachNothingOnTheCard)
{
    const ArchiveCase c{"entries named like staged files",
                        {"--entry", "TW_ULDB.bin=forged point data", "--entry", "TW_ULDB.bin.download=forged record",
                         "--entry", "RO_RES.rar.download=forged record", "--entry", "SCDB/TW_ULDB.bin=forged",
                         "--entry", "SCDB/extra.bin=forged"},
                        "RO_RES.rar"};
    Outcome outcome = RunCase(c);
    EXPECT_EQ(outcome.result.status, 0) << outcome.result.output;
    std::map<std::string, std::string> pointData;
    for (const auto& [path, bytes] : outcome.card) {
        if (path.starts_with("SCDB/"))
            pointData[path] = bytes;
    }
    EXPECT_TRUE(pointData == outcome.servedPointData) << "the card's SCDB/ is not the server's";
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB.bin.download", "RO_RES.rar.download"}) {
        EXPECT_EQ(outcome.card.count(name), 0u) << name;
    }
    EXPECT_EQ(outcome.card.count("UpdateDB.exe"), 1u);
    EXPECT_EQ(outcome.card.count("RO_RES/a.txt"), 1u);
    // The archive's record is the download's, not the archive's forgery.
    ASSERT_EQ(outcome.staged.count("RO_RES.rar.download"), 1u);
    EXPECT_NE(outcome.staged["RO_RES.rar.download"], "forged record");
}

// An archive that unpacks well but lacks the update program: the card would
// be formatted and then left blank, so the update ends before the format.
TEST_F(ArchiveFaults, AnArchiveWithoutTheProgramLeavesTheCardAsItWas)
{
    const ArchiveCase c{"no UpdateDB.exe", {}, "RO_RES.rar", false};
    Outcome outcome = RunCase(c);
    const std::string& output = outcome.result.output;
    EXPECT_EQ(outcome.result.status, 7) << output;
    EXPECT_TRUE(Contains(output, "解壓縮中")) << output;
    EXPECT_FALSE(Contains(output, "格式化中")) << output;
    EXPECT_TRUE(Contains(output, "檔案解壓縮失敗，請重新更新!")) << output;
    EXPECT_EQ(outcome.card, kMarkedCard);
    EXPECT_TRUE(Contains(outcome.log, "Unpacked files are incomplete,missing:UpdateDB.exe\r\n")) << outcome.log;
    EXPECT_FALSE(Contains(outcome.log, "Disk is formating!")) << outcome.log;
    EXPECT_EQ(outcome.staged.count("Unpacked/UpdateDB.exe"), 0u);
}
