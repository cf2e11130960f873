// fenrow-cli against the sample mirror and a virtual card: the card check in
// each per-file state (reading only), the question before formatting a card
// that is not the detector's, and a long copy that shows its rate and then
// the card's flush.
#include "e2e/E2eRig.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Writes a tree onto the card as a rebuild would have left it.
void PutOnCard(const VirtualCard& card, const std::map<std::string, std::string>& files)
{
    for (const auto& [path, bytes] : files) {
        fs::create_directories(fs::path(card.Root() + path).parent_path());
        WriteTextFile(card.Root() + path, bytes);
    }
}

// The card's block device as the kernel counts its requests: write requests
// and sectors written (the fields of /sys/block/NAME/stat), after a sync has
// sent whatever the caches still held.
std::pair<long long, long long> WritesTo(const VirtualCard& card)
{
    ::sync();
    std::istringstream stat(ReadTextFile("/sys/block/" + fs::path(card.Device()).filename().string() + "/stat"));
    long long field[7] = {};
    for (long long& value : field)
        stat >> value;
    return {field[4], field[6]};
}

class CardCheckEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        m_mirror = std::make_unique<SampleMirror>();
        m_card = std::make_unique<VirtualCard>();
        m_current = ExpectedCard(UPDATE_MODE_REBUILD, *m_mirror);
    }

    CommandResult Check() const
    {
        return m_cli.Run({"check", "--host", m_mirror->Host(), "--drive", m_card->Root(), "--sysfs", m_card->Sysfs()},
                         {"SSL_CERT_FILE=" + m_mirror->CaFile()});
    }

    std::unique_ptr<SampleMirror> m_mirror;
    std::unique_ptr<VirtualCard> m_card;
    std::map<std::string, std::string> m_current;
    CliRun m_cli;
};

} // namespace

TEST_F(CardCheckEndToEnd, ACurrentCardPassesAndTheNextCheckAsksTheServerOnly)
{
    PutOnCard(*m_card, m_current);
    const CommandResult first = Check();
    EXPECT_EQ(first.status, 0) << first.output;
    for (const char* stage : {"SD卡確認中", "檔案下載中", "解壓縮中", "SD卡檢查中", "更新結束"})
        EXPECT_TRUE(Contains(first.output, stage)) << stage << "\n" << first.output;
    for (const auto& [path, bytes] : m_current)
        EXPECT_TRUE(Contains(first.output, "最新:" + path + "\n")) << path;
    EXPECT_TRUE(Contains(first.output, "檢查完畢，SD卡上的" + std::to_string(m_current.size()) + "個檔案都是最新的。"))
        << first.output;

    // The kept downloads answer the second check: the server only says 304.
    const size_t answered = m_mirror->Answers().size();
    const CommandResult second = Check();
    EXPECT_EQ(second.status, 0) << second.output;
    const auto answers = m_mirror->Answers();
    ASSERT_EQ(answers.size(), answered + 3);
    for (size_t i = answered; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 304) << answers[i].path;
        EXPECT_EQ(answers[i].bytes, 0);
    }
    // The unpacked set is gone again; the downloads and their records stay.
    EXPECT_EQ(WithoutRecords(ReadTree(m_cli.Staging())).size(), 3u);
    EXPECT_FALSE(fs::exists(m_cli.Staging() + "RO_RES"));
}

// The points run's check deletes the staged point data; their records stay.
// The next check then takes the card's copy as the kept file where it holds
// the recorded bytes (what the server sent last), so an unchanged server
// sends no body at all; a card without that copy has it fetched and is told
// outdated.
TEST_F(CardCheckEndToEnd, AfterAPointsRunTheCheckOfAnUnchangedServerFetchesNoBody)
{
    PutOnCard(*m_card, m_current);
    // The archive is kept from a check before (as from a rebuild).
    ASSERT_EQ(Check().status, 0);
    const CommandResult points =
        m_cli.Run({"points", "--host", m_mirror->Host(), "--drive", m_card->Root(), "--sysfs", m_card->Sysfs()},
                  {"SSL_CERT_FILE=" + m_mirror->CaFile()});
    ASSERT_EQ(points.status, 0) << points.output;
    ASSERT_FALSE(fs::exists(m_cli.Staging() + "TW_ULDB.bin")) << "the points run keeps its staged point data";

    struct Case {
        const char* name;
        bool cardChanged;
        int status;
        long long pointBodies; // bytes of point data the server sends
    } cases[] = {{"card as the points run left it", false, 0, 0},
                 {"card's point data gone since", true, FLOW_RESULT_CARD_OUTDATED, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cardChanged) {
            fs::remove(m_cli.Staging() + "TW_ULDB.bin");
            fs::remove(m_card->Root() + "SCDB/TW_ULDB.bin");
        }
        const size_t answered = m_mirror->Answers().size();
        const CommandResult check = Check();
        EXPECT_EQ(check.status, c.status) << check.output;
        long long bodies = 0;
        const auto answers = m_mirror->Answers();
        for (size_t i = answered; i < answers.size(); ++i) {
            if (answers[i].path.find("/SCDB/TW_ULDB.bin") != std::string::npos)
                bodies += answers[i].bytes;
            else
                EXPECT_EQ(answers[i].status, 304) << answers[i].path;
        }
        if (c.pointBodies == 0)
            EXPECT_EQ(bodies, 0) << "an unchanged server sent a body";
        else
            EXPECT_EQ(bodies, static_cast<long long>(m_current.at("SCDB/TW_ULDB.bin").size()));
    }
}

// Every state on one card, and not a byte written to it. The card is mounted
// read-only for this: fusefat writes a file's access date back (unchanged
// within a day) whenever the file is read, whatever the reader asks for,
// where the kernel's vfat leaves it alone for a reader that asks
// (O_NOATIME, which the check does). The device's counters then show that
// the check needs no write at all.
TEST_F(CardCheckEndToEnd, EachStateIsReportedAndNothingIsWrittenToTheCard)
{
    auto card = m_current;
    std::string resources[4];
    int n = 0;
    for (const auto& [path, bytes] : m_current) {
        if (path.starts_with("RO_RES/") && n < 4)
            resources[n++] = path;
    }
    ASSERT_EQ(n, 4);
    card["SCDB/TW_ULDB_NV.bin"].back() ^= 1;       // outdated: the last byte differs
    card[resources[0]] += "an older, longer file"; // outdated: another length
    card.erase(resources[1]);                      // missing
    card["UpdateDB.exe"] = "";                     // damaged: a copy that never got its data
    card.erase(resources[2]);                      // damaged: a folder where the file belongs
    PutOnCard(*m_card, card);
    fs::create_directories(m_card->Root() + resources[2]);
    m_card->Unmount();
    m_card->MountReadOnly();
    const auto treeBefore = ReadTree(m_card->Root());
    const auto writesBefore = WritesTo(*m_card);

    const CommandResult result = Check();
    EXPECT_EQ(result.status, FLOW_RESULT_CARD_DAMAGED) << result.output;
    for (const std::string& line : std::vector<std::string>{
             "過期:SCDB/TW_ULDB_NV.bin", "過期:" + resources[0], "缺少:" + resources[1], "損壞:UpdateDB.exe",
             "損壞:" + resources[2], "最新:" + resources[3], "最新:SCDB/TW_ULDB.bin"})
        EXPECT_TRUE(Contains(result.output, line + "\n")) << line << "\n" << result.output;
    EXPECT_TRUE(Contains(result.output, "SD卡上有檔案無法讀取，請更換SD卡後重建系統資料!")) << result.output;

    EXPECT_EQ(WritesTo(*m_card), writesBefore) << "the card's device was written to";
    EXPECT_EQ(ReadTree(m_card->Root()), treeBefore);
    EXPECT_TRUE(fs::is_directory(m_card->Root() + resources[2]));

    // Outdated and missing only: the card needs an update, not a new card.
    m_card->Unmount();
    m_card->Mount();
    fs::remove(m_card->Root() + resources[2]);
    PutOnCard(*m_card, {{"UpdateDB.exe", m_current["UpdateDB.exe"]}, {resources[2], m_current[resources[2]]}});
    const CommandResult outdated = Check();
    EXPECT_EQ(outdated.status, FLOW_RESULT_CARD_OUTDATED) << outdated.output;
    EXPECT_TRUE(Contains(outdated.output, "請執行「fenrow-cli rebuild」更新SD卡!")) << outdated.output;
    EXPECT_FALSE(Contains(outdated.output, "請按")) << "a terminal has no buttons to press";
}

// A card that cannot be written at all is checked all the same: its lock
// switch slid (the disk read-only) or mounted read-only.
TEST_F(CardCheckEndToEnd, ACardThatRefusesWritesIsChecked)
{
    PutOnCard(*m_card, m_current);
    m_card->Lock();
    const CommandResult locked = Check();
    EXPECT_EQ(locked.status, 0) << locked.output;
    EXPECT_FALSE(Contains(locked.output, "防寫")) << locked.output;
    EXPECT_TRUE(Contains(m_cli.Log(), "device is ready:" + m_card->Root() + ".")) << m_cli.Log();
}

// The question before a rebuild formats a card that holds none of the
// detector's data but other files names the card and what would be lost.
TEST(CliQuestion, ACardOfOtherFilesIsNamedInTheQuestionBeforeAnythingIsDone)
{
    const std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror;
    VirtualCard card(64, "", "CAMERA");
    fs::create_directories(card.Root() + "DCIM");
    WriteTextFile(card.Root() + "DCIM/IMG_0001.JPG", std::string(1500, 'j'));
    WriteTextFile(card.Root() + "notes.txt", "a shopping list\n");
    CliRun cli;
    const std::string command = cli.App() + "fenrow-cli rebuild --host " + mirror.Host() + " --drive " + card.Root() +
                                " --sysfs " + card.Sysfs();
    const std::vector<std::string> trust{"SSL_CERT_FILE=" + mirror.CaFile()};
    const std::string question = "這張SD卡(標籤:CAMERA，容量:";
    const std::string lost = "上沒有測速器的資料，卻有2個檔案，共1.5 KB:";

    // No terminal: refused, the question shown all the same.
    const CommandResult refused =
        cli.Run({"rebuild", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()}, trust);
    EXPECT_EQ(refused.status, 64) << refused.output;
    EXPECT_TRUE(Contains(refused.output, question)) << refused.output;
    EXPECT_TRUE(Contains(refused.output, lost)) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "DCIM/") && Contains(refused.output, "notes.txt")) << refused.output;

    // On a terminal: "n" keeps the card and downloads nothing.
    const auto onTerminal = [&](const char* answer) {
        return RunCommand(
            {"sh", "-c", std::string("printf '") + answer + "\\n' | script -qec '" + command + "' /dev/null"}, trust);
    };
    const CommandResult no = onTerminal("n");
    EXPECT_EQ(no.status, 80) << no.output; // not the usage's 64: the arguments were right
    EXPECT_TRUE(Contains(no.output, lost + "\r\nDCIM/、notes.txt\r\n重建系統資料會將這張SD卡格式化") ||
                Contains(no.output, lost + "\nDCIM/、notes.txt\n重建系統資料會將這張SD卡格式化"))
        << no.output;
    EXPECT_TRUE(Contains(no.output, "確定要格式化這張SD卡嗎? [y/N]")) << no.output;
    EXPECT_TRUE(Contains(no.output, "not confirmed; nothing was done")) << no.output;
    EXPECT_TRUE(mirror.Answers().empty()) << "nothing may be downloaded before the answer";
    EXPECT_EQ(ReadTextFile(card.Root() + "notes.txt"), "a shopping list\n");

    // "y" formats it and rebuilds it.
    const CommandResult yes = onTerminal("y");
    EXPECT_EQ(yes.status, 0) << yes.output;
    EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(UPDATE_MODE_REBUILD, mirror));
    EXPECT_TRUE(cli.HasLog()) << "the run keeps its files beside its own program";
}

// A detector's card that also holds the user's photos is not formatted
// without a question that names them: without a terminal the rebuild is
// refused with the question shown, and "n" keeps the photos.
TEST(CliQuestion, PhotosBesideTheDetectorsDataAreNamedBeforeAFormat)
{
    const std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror;
    VirtualCard card;
    fs::create_directories(card.Root() + "SCDB");
    WriteTextFile(card.Root() + "SCDB/TW_ULDB.bin", "older points\n");
    fs::create_directories(card.Root() + "DCIM/100CANON");
    WriteTextFile(card.Root() + "DCIM/100CANON/IMG_0001.JPG", std::string(2000, 'j'));
    CliRun cli;
    const std::vector<std::string> trust{"SSL_CERT_FILE=" + mirror.CaFile()};
    const std::string named = "上除了測速器的資料，還有1個其他檔案，共2.0 KB:";

    const CommandResult refused =
        cli.Run({"rebuild", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()}, trust);
    EXPECT_EQ(refused.status, 64) << refused.output;
    EXPECT_TRUE(Contains(refused.output, named + "\nDCIM/\n")) << refused.output;

    const std::string command = cli.App() + "fenrow-cli rebuild --host " + mirror.Host() + " --drive " + card.Root() +
                                " --sysfs " + card.Sysfs();
    const CommandResult no = RunCommand({"sh", "-c", "printf 'n\\n' | script -qec '" + command + "' /dev/null"}, trust);
    EXPECT_EQ(no.status, 80) << no.output;
    EXPECT_TRUE(Contains(no.output, named)) << no.output;
    EXPECT_TRUE(Contains(no.output, "DCIM/")) << no.output;
    EXPECT_TRUE(mirror.Answers().empty()) << "nothing may be downloaded before the answer";
    EXPECT_EQ(ReadTextFile(card.Root() + "DCIM/100CANON/IMG_0001.JPG"), std::string(2000, 'j'));
}

// A slow line (the mirror sends 2 MB a second) and a point-data file of 8 MB:
// the plain lines of the download carry the rate and the time left once
// there is enough to go on; the copy counts its bytes, and the card's flush
// has a line of its own between the copy and the check.
TEST(CliProgress, ASlowDownloadShowsItsRateAndTheFlushIsAStepOfItsOwn)
{
    const std::string reason = RigUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    SampleMirror mirror(
        [](const std::string& root) {
            std::string big(size_t{8} * 1000 * 1000, '\0');
            for (size_t i = 0; i < big.size(); ++i)
                big[i] = static_cast<char>((i * 2654435761u) >> 13);
            WriteTextFile(root + "/ftp/SCDB/TW_ULDB.bin", big);
        },
        {"--rate", "2000000"});
    VirtualCard card;
    CliRun cli;
    const CommandResult result =
        cli.Run({"points", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()},
                {"SSL_CERT_FILE=" + mirror.CaFile()});
    ASSERT_EQ(result.status, 0) << result.output;
    const size_t download = result.output.find("檔案下載中");
    const size_t copy = result.output.find("檔案複製中");
    const size_t flush = result.output.find("資料寫入SD卡中，請勿拔出SD卡...");
    const size_t check = result.output.find("檔案檢查中");
    ASSERT_NE(download, std::string::npos);
    ASSERT_NE(copy, std::string::npos);
    ASSERT_NE(flush, std::string::npos) << result.output;
    EXPECT_LT(copy, flush);
    EXPECT_LT(flush, check);
    const std::string downloadLines = result.output.substr(download, copy - download);
    // The line sends 2.0 MB/s at most (give or take the socket buffers the
    // first second fills at once); a loaded machine may read it slower.
    const std::regex rate(
        "TW_ULDB\\.bin [0-9.]+ / 8\\.0 MB  ([0-9]{1,3} KB|(0|1)\\.[0-9] MB|2\\.[0-4] MB)/s，剩餘約[0-9]+秒\n");
    EXPECT_TRUE(std::regex_search(downloadLines, rate)) << downloadLines;
    // The whole file there: its line tells no time left.
    EXPECT_FALSE(std::regex_search(downloadLines, std::regex("8\\.0 / 8\\.0 MB[^\n]*剩餘"))) << downloadLines;
    // The copy's last line counts every byte; whether it has a rate depends
    // on how long the copy took, which is the machine's.
    const std::string copyLines = result.output.substr(copy, flush - copy);
    const std::regex copied("\n  8\\.1 / 8\\.1 MB(  [^\n]*)?\n");
    EXPECT_TRUE(std::regex_search(copyLines, copied)) << copyLines;
}
