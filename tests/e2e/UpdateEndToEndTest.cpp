/*
 * Runs whole card updates in this process against a sample mirror and a virtual card, then
 * compares the flow's result with what is left on the card, the staged files, the recorded window
 * messages and the log. A test sets up the mirror and the card first, because the update is built
 * from the mirror's host and a sysfs path, and Run then takes the mode and the card's root.
 * Failures are provoked from outside the flow: by changing the mirror's files, by preparing the
 * card, or by a reaction that steps in when a given message arrives.
 */
#include "e2e/E2eRig.h"
#include "e2e/InProcessUpdate.h"
#include "support/TempDir.h"
#include "update/Notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The flow in this process against the mirror.
class MirrorUpdate : public InProcessUpdate {
public:
    // The sysfs path is an argument of its own, not taken from a card, so a test can pass a folder
    // that does not describe the card and have the detection turn it down.
    MirrorUpdate(const SampleMirror& mirror, const std::string& sysfs, RecordingWindow::Reaction reaction = {})
        : InProcessUpdate(mirror.Host(), mirror.CaFile(), sysfs, std::move(reaction))
    {
    }
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty reason means the rig can run here; otherwise the test is skipped with that
        // reason instead of failing.
        std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

// The marker is no part of an update, so finding it afterwards shows that the card was not
// formatted, and missing it shows that it was.
void PutMarker(const VirtualCard& card)
{
    WriteTextFile(card.Root() + "keep-me.txt", "the user's own file");
}

} // namespace

TEST_F(UpdateEndToEnd, EachModeLeavesExactlyTheStagedFilesOnTheCard)
{
    SampleMirror mirror;
    // The stages must match exactly and in order, while the log lines are given without the
    // "device is ready" line, which depends on the card's root and is added in the loop.
    struct Case {
        int mode;
        std::vector<std::string> stages;
        std::vector<std::string> log;
    } cases[] = {
        {UPDATE_MODE_POINTS,
         {"SD卡確認中", "檔案下載中", "檔案複製中", "檔案檢查中", "更新結束"},
         {"Detecting the disk!", "File is Downloading:mode is 0", "Copying File!", "Comparsing file(s)!"}},
        {UPDATE_MODE_FIRMWARE,
         {"SD卡確認中", "檔案下載中", "檔案複製中", "檔案檢查中", "更新結束"},
         {"Detecting the disk!", "File is Downloading:mode is 1", "Copying File!", "Comparsing file(s)!"}},
        {UPDATE_MODE_REBUILD,
         {"SD卡確認中", "檔案下載中", "解壓縮中", "格式化中", "檔案複製中", "檔案檢查中", "更新結束"},
         {"Detecting the disk!", "File is Downloading:mode is 2", "Unpack resource file!", "Disk is formating!",
          "Copying File!", "Comparsing file(s)!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        VirtualCard card;
        // The points and firmware runs have no format stage, so a marker there would stay and
        // break the exact comparison of the card's tree.
        if (c.mode == UPDATE_MODE_REBUILD)
            PutMarker(card); // the format clears it
        MirrorUpdate update(mirror, card.Sysfs());
        update.Request().foreignCardConfirmed = true; // the user agreed that the marker goes
        ASSERT_EQ(update.Run(c.mode, card.Root()), FLOW_RESULT_OK) << update.Log();

        EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(c.mode, mirror));
        // Nothing staged is left but what the next run asks about: the
        // archive (the check deleted what it unpacked) and the records.
        std::map<std::string, std::string> kept;
        // In the other modes the map stays empty: apart from the records, their staging folder
        // must hold nothing.
        if (c.mode == UPDATE_MODE_REBUILD)
            kept["RO_RES.rar"] = ReadTextFile(mirror.Root() + "/ftp/Ro_RES/RO_RES.rar");
        EXPECT_EQ(WithoutRecords(ReadTree(update.Staging())), kept) << "staged files left behind";
        EXPECT_EQ(update.Stages(), c.stages);
        auto log = c.log;
        // The line goes in second place, after "Detecting the disk!" and before the download line,
        // as ExpectInOrder checks the sequence.
        log.insert(log.begin() + 1, "device is ready:" + card.Root() + ".");
        ExpectInOrder(update.Log(), log);

        auto stages = update.Messages(WM_TASK_STAGE);
        // Starts at 1 because each stage is measured against the one before it: five stages give
        // four gaps, each at least 500 ms.
        for (size_t i = 1; i < stages.size(); ++i)
            EXPECT_GE(stages[i].at - stages[i - 1].at, 500ms) << stages[i].text;
        EXPECT_EQ(update.Messages(WM_FLOW_END).size(), 1u);
    }
}

// The same update object runs twice, so state left over from the first run would show in the
// second one's result, card or log.
TEST_F(UpdateEndToEnd, TwoRunsInARowUseTheSameTasks)
{
    SampleMirror mirror;
    VirtualCard card;
    MirrorUpdate update(mirror, card.Sysfs());
    ASSERT_EQ(update.Run(UPDATE_MODE_POINTS, card.Root()), FLOW_RESULT_OK);
    auto first = ReadTree(card.Root());
    ASSERT_EQ(update.Run(UPDATE_MODE_POINTS, card.Root()), FLOW_RESULT_OK) << update.Log();
    EXPECT_EQ(ReadTree(card.Root()), first);
    // Messages add up over the runs: five stages of a points run, twice.
    EXPECT_EQ(update.Stages().size(), 10u);
    // The first and the last occurrence coincide when the line is there once; a log carried over
    // from the first run would hold it twice.
    EXPECT_EQ(update.Log().find("File is Downloading"), update.Log().rfind("File is Downloading")); // a fresh log
}

// The archive stays between rebuilds and is only asked about while the
// mirror's is the same; once the mirror's changes, the new one is fetched
// whole, replaces the kept one and reaches the card. (The point data is
// fetched each time: the check deletes it once it is on the card.)
TEST_F(UpdateEndToEnd, TheKeptArchiveServesUntilTheServersChanges)
{
    SampleMirror mirror;
    VirtualCard card;
    MirrorUpdate update(mirror, card.Sysfs());
    const std::string archive = mirror.Root() + "/ftp/Ro_RES/RO_RES.rar";
    // Maps each path to its status and byte count, looking only at answers from index "from" on,
    // so that earlier runs can be left out. If a path was answered more than once, the last answer
    // wins.
    auto answersOf = [&](std::size_t from) {
        std::map<std::string, std::pair<int, long long>> answers;
        const auto all = mirror.Answers();
        for (std::size_t i = from; i < all.size(); ++i)
            answers[all[i].path] = {all[i].status, all[i].bytes};
        return answers;
    };
    const auto archiveSize = static_cast<long long>(fs::file_size(archive));
    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_OK) << update.Log();
    // If the archive was never requested, operator[] yields the pair (0, 0), which fails the
    // comparison.
    EXPECT_EQ(answersOf(0)["/ftp/Ro_RES/RO_RES.rar"], std::make_pair(200, archiveSize));

    std::size_t seen = mirror.Answers().size();
    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_OK) << update.Log();
    // 304 is HTTP's "not modified" and carries no body, hence zero bytes; the rebuild must then
    // have unpacked the archive kept in staging.
    EXPECT_EQ(answersOf(seen)["/ftp/Ro_RES/RO_RES.rar"], std::make_pair(304, 0LL));
    EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(UPDATE_MODE_REBUILD, mirror));

    // A new archive on the mirror (another seed's sample set).
    TempDir other;
    ASSERT_EQ(RunProgram({SourcePath("scripts/make-sample-data"), other.Path(), "--files", "12", "--seed", "7"}), 0);
    fs::copy_file(other / "ftp/Ro_RES/RO_RES.rar", archive, fs::copy_options::overwrite_existing);
    // Read after the copy, so both the expected size and the expected staged content are those of
    // the new archive.
    const std::string newArchive = ReadTextFile(archive);
    seen = mirror.Answers().size();
    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_OK) << update.Log();
    const auto answers = answersOf(seen);
    EXPECT_EQ(answers.at("/ftp/Ro_RES/RO_RES.rar"), std::make_pair(200, static_cast<long long>(newArchive.size())));
    EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(UPDATE_MODE_REBUILD, mirror));
    // One set kept: the new archive only.
    EXPECT_EQ(WithoutRecords(ReadTree(update.Staging())),
              (std::map<std::string, std::string>{{"RO_RES.rar", newArchive}}));
}

TEST_F(UpdateEndToEnd, NoReadyCardEndsAtTheDetection)
{
    SampleMirror mirror;
    VirtualCard card;
    TempDir noOverlay; // the loop device is not removable without the overlay
    MirrorUpdate update(mirror, noOverlay.Path());
    EXPECT_EQ(update.Run(UPDATE_MODE_POINTS, card.Root()), FLOW_RESULT_DEVICE_NOT_READY);
    EXPECT_EQ(update.Stages(), (std::vector<std::string>{"SD卡確認中", "更新結束"}));
    // The run has to stop before the download begins, not merely fail later with the same result.
    EXPECT_TRUE(update.Messages(WM_DOWNLOAD_BEGIN).empty());
    EXPECT_TRUE(ReadTree(card.Root()).empty());
    ExpectInOrder(update.Log(), {"Detecting the disk!", "device is not ready:" + card.Root()});
}

TEST_F(UpdateEndToEnd, FailuresBeforeTheFormatLeaveTheCardUntouched)
{
    struct Case {
        const char* what;
        // Receives the mirror's root folder and spoils one file below it, so each case has a
        // mirror of its own.
        std::function<void(const std::string&)> tamper;
        int result;
    } cases[] = {
        {"404 on the first file", [](const std::string& root) { fs::remove(root + "/ftp/SCDB/TW_ULDB.bin"); },
         FLOW_RESULT_DOWNLOAD_FAILED},
        {"a damaged archive",
         [](const std::string& root) { WriteTextFile(root + "/ftp/Ro_RES/RO_RES.rar", "Rar!\x1a\x07\x01 broken"); },
         FLOW_RESULT_UNPACK_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleMirror mirror(c.tamper);
        VirtualCard card;
        PutMarker(card);
        MirrorUpdate update(mirror, card.Sysfs());
        EXPECT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), c.result) << update.Log();
        // The marker must be the one file there, with its content intact: neither a format nor a
        // partial copy took place.
        EXPECT_EQ(ReadTree(card.Root()), (std::map<std::string, std::string>{{"keep-me.txt", "the user's own file"}}));
        EXPECT_EQ(update.Stages().back(), "更新結束");
        if (c.result == FLOW_RESULT_DOWNLOAD_FAILED) {
            auto failed = update.Messages(WM_DOWNLOAD_FAILED);
            ASSERT_EQ(failed.size(), 1u);
            // For a refused download the message's wParam carries the HTTP status, here 404.
            EXPECT_EQ(failed[0].wParam, 404u);
            EXPECT_TRUE(update.Messages(WM_DOWNLOAD_END).size() == 1u);
        }
    }
}

TEST_F(UpdateEndToEnd, ACopyThatCannotReplaceTheCardsFileFails)
{
    SampleMirror mirror;
    VirtualCard card;
    // A folder with something in it stands where the firmware file belongs. A file cannot simply
    // replace a folder that is not empty, so the copy fails at this path.
    fs::create_directories(card.Root() + "KRM51app.bin/inside");
    MirrorUpdate update(mirror, card.Sysfs());
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_COPY_FAILED);
    auto failed = update.Messages(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, card.Root() + "KRM51app.bin");
    EXPECT_NE(failed[0].wParam, 0u);
    EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty()); // no check after a failed copy
}

TEST_F(UpdateEndToEnd, ACardFileChangedBeforeTheCheckFailsIt)
{
    SampleMirror mirror;
    VirtualCard card;
    std::string firmware = card.Root() + "KRM51app.bin";
    // The window's handler runs while the worker waits, between copy and check.
    MirrorUpdate update(mirror, card.Sysfs(), [&](RecordedMessage& record) -> LRESULT {
        // Opening with in and out keeps the file's other bytes, as out alone would empty it.
        // Reading moves the position on to 101, so seekp goes back to 100 before the write.
        // Inverting the bits always gives a different byte: 0x00 becomes 0xFF. The stream closes
        // at the end of this block, so the change is written out before the handler returns and
        // the check goes on.
        if (record.message == WM_CHECK_BEGIN) {
            std::fstream file(firmware, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(100);
            char byte = static_cast<char>(file.get());
            file.seekp(100);
            file.put(static_cast<char>(~byte));
        }
        return 0;
    });
    // After this run's flushed copy, the card gives back other bytes.
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_CARD_LOST_DATA);
    auto failed = update.Messages(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, firmware);
    EXPECT_EQ(CardFailureOf(failed[0]), (CardFailure{CardFault::LostData, 0}));
}
