// The session agent's table: what it does about a card the desktop mounted,
// and what it offers once the check has ended.
#include "update/AgentDecision.h"
#include "update/Notifications.h"
#include "update/SeenInsertions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

// One row of the insertion table: the facts given to StepForInsertion and the step expected back.
// The name becomes part of the test's name, so it must be unique in the table and hold only
// characters that GoogleTest accepts there.
struct InsertionRow {
    const char* name;
    InsertionFacts facts;
    InsertionStep step;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in messages
// instead of its raw bytes.
void PrintTo(const InsertionRow& row, std::ostream* out)
{
    *out << row.name;
}

// The four flags go into InsertionFacts by position, so their order here must stay that of its
// fields; a swap of two would still compile.
constexpr InsertionFacts Facts(bool layout, bool seen, bool metered, bool busy)
{
    return {layout, seen, metered, busy};
}

class InsertionTable : public ::testing::TestWithParam<InsertionRow> {};

TEST_P(InsertionTable, GivesTheStep)
{
    EXPECT_EQ(StepForInsertion(GetParam().facts), GetParam().step);
}

// A missing layout, an insertion already seen or a busy lock each lead to Ignore, with or without
// a metered line. The metered flag matters only when none of them applies: it turns Check into
// AskBeforeChecking.
INSTANTIATE_TEST_SUITE_P(
    Rows, InsertionTable,
    ::testing::Values(
        InsertionRow{"DetectorCardFirstTime", Facts(true, false, false, false), InsertionStep::Check},
        InsertionRow{"DetectorCardOnAMeteredLine", Facts(true, false, true, false), InsertionStep::AskBeforeChecking},
        InsertionRow{"CardWithoutTheLayout", Facts(false, false, false, false), InsertionStep::Ignore},
        InsertionRow{"CardWithoutTheLayoutOnAMeteredLine", Facts(false, false, true, false), InsertionStep::Ignore},
        InsertionRow{"SameInsertionMountedAgain", Facts(true, true, false, false), InsertionStep::Ignore},
        InsertionRow{"SameInsertionOnAMeteredLine", Facts(true, true, true, false), InsertionStep::Ignore},
        InsertionRow{"WhileARunHoldsTheLock", Facts(true, false, false, true), InsertionStep::Ignore},
        InsertionRow{"WhileARunHoldsTheLockOnAMeteredLine", Facts(true, false, true, true), InsertionStep::Ignore}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is given by the row and not worked out from notCurrent, so a row can pair a failed
// check with files already found outdated.
struct OfferRow {
    const char* name;
    int result;
    std::vector<std::pair<int, std::string>> notCurrent;
    CheckOffer offer;
};

void PrintTo(const OfferRow& row, std::ostream* out)
{
    *out << row.name;
}

class OfferTable : public ::testing::TestWithParam<OfferRow> {};

TEST_P(OfferTable, GivesTheOffer)
{
    // The tally starts with one current file, so even a row without other files has something
    // counted. In the row with kMissingProgram the same path is added a second time, as missing.
    CardCheckTally tally;
    tally.Add(CARD_FILE_CURRENT, "UpdateDB.exe");
    for (const auto& [state, path] : GetParam().notCurrent)
        tally.Add(state, path);
    EXPECT_EQ(OfferAfterCheck(GetParam().result, tally), GetParam().offer);
}

const std::pair<int, std::string> kOldPoints{CARD_FILE_OUTDATED, "SCDB/TW_ULDB.bin"};
const std::pair<int, std::string> kMissingPoints{CARD_FILE_MISSING, "SCDB/TW_ULDB_NV.bin"};
const std::pair<int, std::string> kOldResource{CARD_FILE_OUTDATED, "RO_RES/voice/a.wav"};
const std::pair<int, std::string> kMissingProgram{CARD_FILE_MISSING, "UpdateDB.exe"};
const std::pair<int, std::string> kDamagedPoints{CARD_FILE_DAMAGED, "SCDB/TW_ULDB.bin"};
// A name that only begins like the point-data folder.
const std::pair<int, std::string> kLookalike{CARD_FILE_OUTDATED, "SCDBX/TW_ULDB.bin"};

// UpdatePoints is expected only for an outdated card whose named files all lie under SCDB/. One
// file elsewhere, as in kOldPoints with kMissingProgram, makes it OpenWindow, and so does an
// outdated result that names no file. A check that failed offers nothing, even with kOldPoints in
// the tally.
INSTANTIATE_TEST_SUITE_P(
    Rows, OfferTable,
    ::testing::Values(
        OfferRow{"Current", FLOW_RESULT_OK, {}, CheckOffer::Nothing},
        OfferRow{"OldPointData", FLOW_RESULT_CARD_OUTDATED, {kOldPoints}, CheckOffer::UpdatePoints},
        OfferRow{"OldAndMissingPointData",
                 FLOW_RESULT_CARD_OUTDATED,
                 {kOldPoints, kMissingPoints},
                 CheckOffer::UpdatePoints},
        OfferRow{"OldResources", FLOW_RESULT_CARD_OUTDATED, {kOldResource}, CheckOffer::OpenWindow},
        OfferRow{"OldPointDataAndAMissingProgram",
                 FLOW_RESULT_CARD_OUTDATED,
                 {kOldPoints, kMissingProgram},
                 CheckOffer::OpenWindow},
        OfferRow{"AFolderNamedLikeThePointData", FLOW_RESULT_CARD_OUTDATED, {kLookalike}, CheckOffer::OpenWindow},
        OfferRow{"OutdatedWithoutAFileNamed", FLOW_RESULT_CARD_OUTDATED, {}, CheckOffer::OpenWindow},
        OfferRow{"DamagedPointData", FLOW_RESULT_CARD_DAMAGED, {kDamagedPoints}, CheckOffer::OpenWindow},
        OfferRow{"ServerUnreachable", FLOW_RESULT_DOWNLOAD_FAILED, {}, CheckOffer::Nothing},
        OfferRow{"NoReadyCard", FLOW_RESULT_DEVICE_NOT_READY, {}, CheckOffer::Nothing},
        OfferRow{"CardWentDuringTheCheck", FLOW_RESULT_CHECK_FAILED, {kOldPoints}, CheckOffer::Nothing},
        OfferRow{"UnpackFailed", FLOW_RESULT_UNPACK_FAILED, {}, CheckOffer::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// FirstTime both answers and remembers, so the order of these calls is part of the test. Device
// 8:1 is still new without a sequence number, although insertions 7 and 8 were seen on it: the two
// kinds of key are kept apart.
TEST(SeenInsertions, AnInsertionIsLookedAtOnceAndANewSequenceNumberIsANewInsertion)
{
    CSeenInsertions seen;
    EXPECT_TRUE(seen.FirstTime(7, makedev(8, 1)));
    // Mounted again elsewhere, even on another partition's number: the same disk.
    EXPECT_FALSE(seen.FirstTime(7, makedev(8, 17)));
    // Taken out and put back: the kernel numbers the disk anew.
    EXPECT_TRUE(seen.FirstTime(8, makedev(8, 1)));
    EXPECT_FALSE(seen.FirstTime(8, makedev(8, 1)));
    // Without sequence numbers the device number stands in.
    EXPECT_TRUE(seen.FirstTime(std::nullopt, makedev(8, 1)));
    EXPECT_FALSE(seen.FirstTime(std::nullopt, makedev(8, 1)));
    // With no sequence number another partition's device number counts as a new insertion, unlike
    // the call with 7 above.
    EXPECT_TRUE(seen.FirstTime(std::nullopt, makedev(8, 17)));
}

TEST(SeenInsertions, KeepsTheLatestInsertionsOnly)
{
    CSeenInsertions seen;
    // Goes one past the limit, so that the last number pushes out number 1. The device stays 0
    // throughout, which leaves the sequence number alone to tell the insertions apart.
    for (std::uint64_t sequence = 1; sequence <= CSeenInsertions::kRemembered + 1; ++sequence)
        ASSERT_TRUE(seen.FirstTime(sequence, 0));
    // The newest number is asked for first, because asking for the forgotten 1 stores it again and
    // changes what is remembered.
    EXPECT_FALSE(seen.FirstTime(CSeenInsertions::kRemembered + 1, 0));
    EXPECT_TRUE(seen.FirstTime(1, 0)) << "the oldest is forgotten first";
}

} // namespace
