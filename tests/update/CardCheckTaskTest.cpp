// The card check's own task on a card folder: each file of the current set
// gets its state, the run its result, and the card is only read.
#include "FileTaskFixture.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "update/CardCheckTask.h"

#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

using States = std::map<std::string, int>;

class CardCheckTest : public FileTaskFixture {
protected:
    CardCheckTest() { SetRunMode(m_flow, UPDATE_MODE_CHECK); }

    // The server's current set, as the download and the unpack leave it.
    void StageCurrentSet()
    {
        Stage("TW_ULDB.bin", "points");
        Stage("TW_ULDB_NV.bin", "nv points");
        Stage("UpdateDB.exe", "program");
        Stage("RO_RES/a.bin", "resource a");
        Stage("RO_RES/sub/b.bin", "resource b");
    }
    // A card that a rebuild filled with the current set.
    void PutCurrentSetOnCard()
    {
        PutOnDevice("SCDB/TW_ULDB.bin", "points");
        PutOnDevice("SCDB/TW_ULDB_NV.bin", "nv points");
        PutOnDevice("UpdateDB.exe", "program");
        PutOnDevice("RO_RES/a.bin", "resource a");
        PutOnDevice("RO_RES/sub/b.bin", "resource b");
    }

    int Run()
    {
        RunContextOfFlow(m_flow).SetResult(FLOW_RESULT_OK);
        task.Run();
        return m_flow.GetResult();
    }

    States Reported()
    {
        States states;
        for (const RecordedMessage& m : MessagesOf(WM_CARD_FILE)) {
            EXPECT_TRUE(m.sent);
            states[m.text] = static_cast<int>(m.wParam);
        }
        return states;
    }

    CCardCheckTask& task = OwnedTask<CCardCheckTask>(m_flow);
};

} // namespace

TEST_F(CardCheckTest, EachFileGetsItsStateAndTheCardIsOnlyRead)
{
    StageCurrentSet();
    PutOnDevice("SCDB/TW_ULDB.bin", "points");
    PutOnDevice("SCDB/TW_ULDB_NV.bin", "older points");
    PutOnDevice("UpdateDB.exe", "");                      // a copy that never got its data
    fs::create_directories(OnDevice("RO_RES/sub/b.bin")); // no file where one belongs
    PutOnDevice("DCIM/photo.jpg", "not the detector's: not looked at");
    const auto cardBefore = FilesUnder(OnDevice(""));

    EXPECT_EQ(Run(), FLOW_RESULT_CARD_DAMAGED);
    EXPECT_EQ(Reported(), (States{{"SCDB/TW_ULDB.bin", CARD_FILE_CURRENT},
                                  {"SCDB/TW_ULDB_NV.bin", CARD_FILE_OUTDATED},
                                  {"UpdateDB.exe", CARD_FILE_DAMAGED},
                                  {"RO_RES/a.bin", CARD_FILE_MISSING},
                                  {"RO_RES/sub/b.bin", CARD_FILE_DAMAGED}}));
    EXPECT_EQ(task.m_nStates, (std::array<int, 4>{1, 1, 1, 2}));
    EXPECT_TRUE(task.m_bChecked);
    EXPECT_EQ(task.m_pNext, m_flow.FindTask(RUNTIME_CLASS(CFinalTask)));

    // The card as it was; the unpacked set gone, the downloads kept.
    EXPECT_EQ(FilesUnder(OnDevice("")), cardBefore);
    EXPECT_TRUE(fs::is_directory(OnDevice("RO_RES/sub/b.bin")));
    EXPECT_EQ(ReadTextFile(OnDevice("SCDB/TW_ULDB_NV.bin")), "older points");
    EXPECT_EQ(FilesUnder(Staged("")), (std::vector<std::string>{"TW_ULDB.bin", "TW_ULDB_NV.bin"}));

    // The bytes read from the card, announced first and counted to the end.
    const auto amount = MessagesOf(WM_CHECK_AMOUNT);
    ASSERT_EQ(amount.size(), 1u);
    EXPECT_TRUE(amount[0].sent);
    const long long onCard = 6 + 12; // the two point-data files; the rest are empty, folders or missing
    EXPECT_EQ(static_cast<long long>(amount[0].wParam), onCard);
    const auto bytes = ParamsOf(WM_CHECK_BYTES);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), onCard);
    EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));

    const std::string log = ReadTextFile(m_program / "Log.txt");
    for (const char* line :
         {"Checking the card!", "Card file current:SCDB/TW_ULDB.bin", "Card file outdated:SCDB/TW_ULDB_NV.bin",
          "Card file damaged:UpdateDB.exe", "Card file missing:RO_RES/a.bin", "Card file damaged:RO_RES/sub/b.bin"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Exit 0 only when every file is current; damaged outweighs the rest.
TEST_F(CardCheckTest, TheResultIsTheWorstStateFound)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        int result;
    } cases[] = {
        {"all current", [] {}, FLOW_RESULT_OK},
        {"one byte differs", [&] { PutOnDevice("RO_RES/sub/b.bin", "resource B"); }, FLOW_RESULT_CARD_OUTDATED},
        {"one missing", [&] { fs::remove(OnDevice("SCDB/TW_ULDB_NV.bin")); }, FLOW_RESULT_CARD_OUTDATED},
        {"the whole tree missing", [&] { fs::remove_all(OnDevice("RO_RES")); }, FLOW_RESULT_CARD_OUTDATED},
        {"one empty", [&] { PutOnDevice("RO_RES/a.bin", ""); }, FLOW_RESULT_CARD_DAMAGED},
        {"outdated and damaged",
         [&] {
             PutOnDevice("UpdateDB.exe", "older program");
             PutOnDevice("RO_RES/a.bin", "");
         },
         FLOW_RESULT_CARD_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(OnDevice(""));
        fs::create_directories(OnDevice(""));
        StageCurrentSet();
        PutCurrentSetOnCard();
        c.change();
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(task.m_nStates[CARD_FILE_CURRENT] + task.m_nStates[CARD_FILE_OUTDATED] +
                      task.m_nStates[CARD_FILE_MISSING] + task.m_nStates[CARD_FILE_DAMAGED],
                  5);
    }
}

// A file reads back damaged (empty where the current one holds data) from a
// card that the kernel still shows at the check's end: when the card was
// being pulled (its disk leaves sysfs a moment later), no state is given and
// the card was removed; when it stays, the card is damaged.
TEST_F(CardCheckTest, AFileReadBackDamagedFromACardOnItsWayOutIsTheCardRemoved)
{
    struct Case {
        const char* what;
        bool pulled;
        int result;
        std::vector<CardFailure> failures;
    } cases[] = {
        {"pulled", true, FLOW_RESULT_CHECK_FAILED, {{CardFault::Removed, 0}}},
        {"staying", false, FLOW_RESULT_CARD_DAMAGED, {}},
    };
    PutCurrentSetOnCard();
    PutOnDevice("RO_RES/sub/b.bin", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StageCurrentSet(); // the check clears what the archive brought
        PullableCard card(m_flow, m_device.Path());
        const size_t failedBefore = MessagesOf(WM_CHECK_FAILED).size();
        if (c.pulled)
            card.PullSoon();
        EXPECT_EQ(Run(), c.result);

        std::vector<CardFailure> failures;
        for (const RecordedMessage& failed : MessagesOf(WM_CHECK_FAILED))
            failures.push_back(CardFailureOf(failed));
        failures.erase(failures.begin(), failures.begin() + static_cast<std::ptrdiff_t>(failedBefore));
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(task.m_bChecked, !c.pulled);
    }
}

TEST_F(CardCheckTest, TheFirmwareImageIsCheckedOnlyOnACardThatHoldsOne)
{
    StageCurrentSet();
    PutCurrentSetOnCard();
    Stage("KRM51app.bin", "firmware");
    EXPECT_EQ(Run(), FLOW_RESULT_OK);
    EXPECT_EQ(Reported().count("KRM51app.bin"), 0u);

    StageCurrentSet();
    PutOnDevice("KRM51app.bin", "older firmware");
    EXPECT_EQ(Run(), FLOW_RESULT_CARD_OUTDATED);
    EXPECT_EQ(Reported()["KRM51app.bin"], CARD_FILE_OUTDATED);
}

// Without the current file there is nothing to compare with: the check fails
// as a check, not as a verdict on the card.
TEST_F(CardCheckTest, AStagedFileThatCannotBeReadFailsTheCheck)
{
    StageCurrentSet();
    PutCurrentSetOnCard();
    fs::remove(Staged("TW_ULDB_NV.bin"));
    EXPECT_EQ(Run(), FLOW_RESULT_CHECK_FAILED);
    EXPECT_FALSE(task.m_bChecked);
    const auto failed = MessagesOf(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, StagedAsShown("TW_ULDB_NV.bin"));
    EXPECT_EQ(Reported(), (States{{"SCDB/TW_ULDB.bin", CARD_FILE_CURRENT}}));
}
