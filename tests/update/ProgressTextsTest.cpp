// The rate, the time left and the other texts of a long stage, as tables.
#include "helper/FormatProtocol.h"
#include "update/CardCheckTally.h"
#include "update/CardSurvey.h"
#include "update/Notifications.h"
#include "update/ProgressReadout.h"
#include "update/RateEstimator.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CRateEstimator::Clock;

// One position fed to the estimator and what it must answer right after it. The rows of a table
// share one estimator, so their order matters.
struct Reading {
    std::chrono::milliseconds at; // since the first position
    long long done;
    std::optional<double> rate; // none expected, or about this (within 2 %)
    // Compared exactly, unlike the rate; empty while the rate is unknown or when the total is 0.
    std::optional<long long> secondsLeft;
};

void ExpectReadings(long long total, const std::vector<Reading>& readings)
{
    // Times are computed from this point and handed to Update(), so a table that spans seconds
    // runs without waiting.
    const Clock::time_point start = Clock::now();
    CRateEstimator estimator;
    estimator.Begin(total);
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.at.count());
        estimator.Update(r.done, start + r.at);
        // Has to stop here on a mismatch, because the next lines dereference the rate. It leaves
        // only this helper, so the remaining rows are skipped.
        ASSERT_EQ(estimator.Rate().has_value(), r.rate.has_value());
        if (r.rate) {
            EXPECT_NEAR(*estimator.Rate(), *r.rate, *r.rate * 0.02);
        }
        EXPECT_EQ(estimator.SecondsLeft(), r.secondsLeft);
    }
}

} // namespace

TEST(RateEstimator, NothingUntilTwoSecondsHaveGoneByThenTheSteadyRate)
{
    // At 2000 ms, 8,000,000 bytes remain at 1,000,000 a second, which gives 8. At 9999 ms only
    // 1,000 bytes remain, a thousandth of a second, and the answer is 1: a fraction rounds up, so
    // 0 is not shown while bytes are still due.
    ExpectReadings(10'000'000, {
                                   {0ms, 0, std::nullopt, std::nullopt},
                                   {500ms, 500'000, std::nullopt, std::nullopt},
                                   {1000ms, 1'000'000, std::nullopt, std::nullopt},
                                   {1500ms, 1'500'000, std::nullopt, std::nullopt},
                                   {2000ms, 2'000'000, 1e6, 8},
                                   {6000ms, 6'000'000, 1e6, 4},
                                   {9999ms, 9'999'000, 1e6, 1},
                               });
}

TEST(RateEstimator, ABurstOfBlocksCloserThanHalfASecondIsNoSample)
{
    // Taken as a sample, the last row would mean 7,000,000 bytes in 10 ms, or 700 MB/s; the rate
    // has to stay at 1 MB/s.
    ExpectReadings(0, {
                          {0ms, 0, std::nullopt, std::nullopt},
                          {1000ms, 1'000'000, std::nullopt, std::nullopt},
                          {2000ms, 2'000'000, 1e6, std::nullopt}, // no total: no time left
                          {2010ms, 9'000'000, 1e6, std::nullopt}, // 10 ms later: not taken
                      });
}

// A resumed download starts at its first position, not at 0: what was kept
// did not arrive at this rate.
TEST(RateEstimator, TheRateCountsFromTheFirstPositionGiven)
{
    // 2,000,000 bytes came in 2 seconds, and the 48,000,000 left take 48 seconds. Counted from 0
    // the rate would be 26 MB/s and the time left about 2 seconds.
    ExpectReadings(100'000'000, {
                                    {0ms, 50'000'000, std::nullopt, std::nullopt},
                                    {1000ms, 51'000'000, std::nullopt, std::nullopt},
                                    {2000ms, 52'000'000, 1e6, 48},
                                });
}

// Positions that come unevenly (a line that delivers in bursts) give a rate
// that moves a little at each, never jumps with them.
TEST(RateEstimator, AnUnevenLineGivesARateThatMovesCalmly)
{
    const Clock::time_point start = Clock::now();
    CRateEstimator estimator;
    estimator.Begin(1'000'000'000);
    long long done = 0;
    std::optional<double> previous;
    for (int step = 0; step <= 60; ++step) {
        // Each pair of steps adds 2,000,000 bytes in one second, hence the mean of 2 MB/s expected
        // at the end.
        done += step % 2 == 0 ? 1'500'000 : 500'000; // 3 MB/s and 1 MB/s, every half second
        estimator.Update(done, start + step * 500ms);
        const auto rate = estimator.Rate();
        if (previous && rate) {
            // The line itself swings between 3 and 1 MB/s from step to step, while the estimate
            // may move by less than a quarter of its last value.
            EXPECT_LT(std::abs(*rate - *previous) / *previous, 0.25) << "step " << step;
        }
        if (rate)
            previous = rate;
    }
    // Without this the test could pass with no rate ever given, as the loop compares only when it
    // has two.
    ASSERT_TRUE(previous);
    EXPECT_NEAR(*previous, 2e6, 0.25e6) << "the mean of the line";
}

// Nothing moved for a while (a stalled line): the rate falls, the time left grows.
TEST(RateEstimator, AStallLowersTheRate)
{
    const Clock::time_point start = Clock::now();
    CRateEstimator estimator;
    estimator.Begin(100'000'000);
    for (int second = 0; second <= 4; ++second)
        estimator.Update(second * 1'000'000LL, start + second * 1s);
    // Four seconds of steady input are past the two-second start, so both values exist and can be
    // dereferenced: about 1 MB/s, with 96,000,000 bytes left.
    const double before = *estimator.Rate();
    const long long leftBefore = *estimator.SecondsLeft();
    // The same position four seconds later. Even a plain average falls to 4,000,000 / 8 = 500,000
    // a second, under the limit of 0.6 times the old rate.
    estimator.Update(4'000'000, start + 8s);
    ASSERT_TRUE(estimator.Rate());
    EXPECT_LT(*estimator.Rate(), before * 0.6);
    EXPECT_GT(*estimator.SecondsLeft(), leftBefore);
    estimator.Update(4'000'000, start + 60s);
    // A plain average over the whole minute would still be about 66,667 B/s, so this passes only
    // if old movement loses its weight.
    EXPECT_LT(*estimator.Rate(), 100.0) << "next to nothing once nothing has moved for long";
}

TEST(ProgressTexts, TimeLeftIsRoundedUpSoThatItChangesCalmly)
{
    // The step grows with the time. Up to a minute it is 5 seconds, with 5 as the least (41
    // becomes 45, 56 a full minute); then 10 seconds up to ten minutes (199 becomes 200, or 3
    // minutes 20); after that whole minutes (601 becomes 11 minutes, 3541 a full hour). The rows
    // sit on both sides of each change.
    struct Case {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "剩餘約5秒"},         {1, "剩餘約5秒"},       {5, "剩餘約5秒"},      {6, "剩餘約10秒"},
        {41, "剩餘約45秒"},       {56, "剩餘約1分"},      {60, "剩餘約1分"},     {61, "剩餘約1分10秒"},
        {199, "剩餘約3分20秒"},   {581, "剩餘約9分50秒"}, {599, "剩餘約10分鐘"}, {601, "剩餘約11分鐘"},
        {3540, "剩餘約59分鐘"},   {3541, "剩餘約1小時"},  {3600, "剩餘約1小時"}, {3601, "剩餘約1小時1分"},
        {7260, "剩餘約2小時1分"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TimeLeftText(c.seconds), c.text);
    }
}

TEST(ProgressTexts, RatesAndSizesInTheUnitsOfTheAmounts)
{
    // A time left of -1 means unknown and drops that part of the text. Otherwise it follows the
    // rounding of TimeLeftText(): 3700 seconds become 62 minutes, shown as 1 hour 2.
    struct RateCase {
        double rate;
        long long secondsLeft;
        const char* text;
    } rates[] = {
        {12, -1, "12 B/s"},
        {999.4, 3, "999 B/s，剩餘約5秒"},
        {850'000, 80, "850 KB/s，剩餘約1分20秒"},
        {1'234'567, 3700, "1.2 MB/s，剩餘約1小時2分"},
        {25'000'000, -1, "25.0 MB/s"},
    };
    for (const RateCase& c : rates)
        EXPECT_EQ(RateText(c.rate, c.secondsLeft), c.text);
    // Units go by 1000, not 1024: 7,948,206,080 bytes read 7.9 GB, where binary units would give
    // 7.4.
    struct SizeCase {
        unsigned long long bytes;
        const char* text;
    } sizes[] = {
        {0, "0 B"}, {999, "999 B"}, {1000, "1.0 KB"}, {45'600'000, "45.6 MB"}, {7'948'206'080ULL, "7.9 GB"},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(BytesText(c.bytes), c.text);
    // The total picks the unit for both numbers, so 500 of 2000 bytes reads 0.5 of 2.0 KB and the
    // unit stays the same as the amount grows.
    EXPECT_EQ(AmountText("RO_RES.rar", 12'300'000, 48'000'000), "RO_RES.rar 12.3 / 48.0 MB");
    EXPECT_EQ(AmountText("", 500, 2000), "0.5 / 2.0 KB") << "the copy and the check name no file";
}

TEST(ProgressTexts, TheReadoutShowsTheAmountAndOnceKnownTheRate)
{
    const Clock::time_point start = Clock::now();
    CProgressReadout readout;
    readout.Begin("RO_RES.rar", 48'000'000);
    EXPECT_EQ(readout.AmountLine(), "RO_RES.rar 0.0 / 48.0 MB");
    EXPECT_EQ(readout.RateLine(), "");
    for (int step = 0; step <= 4; ++step)
        readout.Update(step * 1'000'000LL, start + step * 500ms);
    EXPECT_EQ(readout.AmountLine(), "RO_RES.rar 4.0 / 48.0 MB");
    EXPECT_EQ(readout.RateLine(), "2.0 MB/s，剩餘約25秒");
    // All of it there: nothing is left to wait for.
    readout.Update(48'000'000LL, start + 24s);
    EXPECT_EQ(readout.AmountLine(), "RO_RES.rar 48.0 / 48.0 MB");
    EXPECT_EQ(readout.RateLine().find("剩餘"), std::string::npos) << readout.RateLine();
    EXPECT_FALSE(readout.RateLine().empty());
    readout.End();
    EXPECT_FALSE(readout.Active());
}

TEST(ProgressTexts, TheQuestionNamesTheCardAndWhatWouldBeLost)
{
    CardSurvey survey;
    survey.root = "/media/alice/CAMERA/";
    survey.label = "CAMERA";
    survey.sizeBytes = 7'948'206'080ULL;
    survey.holdsOtherFiles = true;
    survey.otherNames = {"DCIM/", "notes.txt"};
    survey.tally = {123, 45'600'000};
    EXPECT_EQ(FormatQuestionText(survey),
              "這張SD卡(標籤:CAMERA，容量:7.9 GB，位置:/media/alice/CAMERA/)上沒有測速器的資料，"
              "卻有123個檔案，共45.6 MB:\nDCIM/、notes.txt\n重建系統資料會將這張SD卡格式化，這些檔案將全部遺失!\n"
              "確定要格式化這張SD卡嗎?");
    survey.label.clear();
    EXPECT_NE(FormatQuestionText(survey).find("(標籤:無，"), std::string::npos);
    // Beside the detector's data: told as more than it, not as the wrong card.
    survey.holdsDetectorData = true;
    EXPECT_NE(FormatQuestionText(survey).find("上除了測速器的資料，還有123個其他檔案，共45.6 MB:\nDCIM/、notes.txt\n"),
              std::string::npos)
        << FormatQuestionText(survey);
    // Six names at most, then how many more.
    survey.otherNames = {"a", "b", "c", "d", "e", "f", "g", "h"};
    EXPECT_NE(FormatQuestionText(survey).find(":\na、b、c、d、e、f，另有2項\n"), std::string::npos)
        << FormatQuestionText(survey);
    EXPECT_EQ(FormatFailedText(FORMAT_STATUS_NOT_CONFIRMED),
              "SD卡上有測速器資料以外的檔案，格式化未經確認，SD卡未被更動!");
}

TEST(ProgressTexts, TheCardChecksSummarySaysWhatToDo)
{
    CardCheckTally allCurrent;
    for (const char* path : {"SCDB/TW_ULDB.bin", "UpdateDB.exe"})
        allCurrent.Add(CARD_FILE_CURRENT, path);
    CardCheckTally pointData = allCurrent;
    pointData.Add(CARD_FILE_OUTDATED, "SCDB/TW_ULDB_NV.bin");
    CardCheckTally resources = pointData;
    resources.Add(CARD_FILE_MISSING, "RO_RES/a.bin");
    CardCheckTally damaged = resources;
    damaged.Add(CARD_FILE_DAMAGED, "RO_RES/b.bin");
    CardCheckTally many;
    for (int i = 0; i < 10; ++i)
        many.Add(CARD_FILE_MISSING, "RO_RES/" + std::to_string(i));
    struct Case {
        const char* name;
        int result;
        const CardCheckTally& tally;
        std::string text;
    } cases[] = {
        {"all current", 0, allCurrent, "檢查完畢，SD卡上的2個檔案都是最新的。"},
        {"point data outdated", 10, pointData,
         "檢查完畢，SD卡上的資料不是最新的:最新2個，過期1個，缺少0個，損壞0個。\n過期:SCDB/TW_ULDB_NV.bin\n"
         "請按「更新測速點資料」更新SD卡!"},
        {"a resource missing", 10, resources,
         "檢查完畢，SD卡上的資料不是最新的:最新2個，過期1個，缺少1個，損壞0個。\n過期:SCDB/TW_ULDB_NV.bin\n"
         "缺少:RO_RES/a.bin\n請按「重建系統資料」更新SD卡!"},
        {"a file damaged", 11, damaged,
         "檢查完畢，SD卡上的資料不是最新的:最新2個，過期1個，缺少1個，損壞1個。\n過期:SCDB/TW_ULDB_NV.bin\n"
         "缺少:RO_RES/a.bin\n損壞:RO_RES/b.bin\nSD卡上有檔案無法讀取，請更換SD卡後重建系統資料!"},
        {"many", 10, many,
         "檢查完畢，SD卡上的資料不是最新的:最新0個，過期0個，缺少10個，損壞0個。\n缺少:RO_RES/0\n缺少:RO_RES/1\n"
         "缺少:RO_RES/2\n缺少:RO_RES/3\n缺少:RO_RES/4\n缺少:RO_RES/5\n缺少:RO_RES/6\n缺少:RO_RES/7\n"
         "...另有2個檔案\n請按「重建系統資料」更新SD卡!"},
        {"the download failed", 1, allCurrent, "請確認網路連線或請洽客服人員!"},
        {"no card", 2, allCurrent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardCheckClosingText(c.result, c.tally), c.text);
    }
    // A terminal has no buttons: the commands instead.
    EXPECT_TRUE(
        CardCheckClosingText(10, pointData, NextStepIn::Terminal).ends_with("\n請執行「fenrow-cli points」更新SD卡!"));
    EXPECT_TRUE(
        CardCheckClosingText(10, resources, NextStepIn::Terminal).ends_with("\n請執行「fenrow-cli rebuild」更新SD卡!"));
    EXPECT_TRUE(CardCheckClosingText(11, damaged, NextStepIn::Terminal).ends_with("請更換SD卡後重建系統資料!"));
    EXPECT_EQ(CardFileText(CARD_FILE_CURRENT, "UpdateDB.exe"), "最新:UpdateDB.exe");
}

// What a format that did not happen tells: each refusal its own words, a
// format that failed its code; a refused authentication ends with its own
// closing text, never the failed format's.
TEST(ProgressTexts, AFormatThatDidNotHappenSaysWhy)
{
    struct Case {
        int status;
        std::string text;
    } cases[] = {
        {FORMAT_ERROR_NOT_AUTHORIZED, "未取得管理員授權，未格式化任何磁碟!"},
        {FORMAT_ERROR_NOT_THE_CARD, "SD卡已不是偵測到的那一張，未格式化任何磁碟!"},
        {FORMAT_ERROR_UNSAFE_HELPER, "格式化程式可能已被其他帳號更動，未格式化任何磁碟，請重新安裝本程式!"},
        {FORMAT_PROGRAM_FAILED, "磁碟格式化錯誤，錯誤碼:1"},
        {FORMAT_ERROR_UNMOUNT, "磁碟格式化錯誤，錯誤碼:-5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFailedText(c.status), c.text) << c.status;
    EXPECT_STREQ(ClosingMessageFor(FLOW_RESULT_NOT_AUTHORIZED),
                 "未取得管理員授權，未格式化任何磁碟，SD卡未被更動。請重新更新，並在詢問密碼時輸入管理員的密碼!");
    EXPECT_STREQ(ClosingMessageFor(FLOW_RESULT_FORMAT_FAILED), "格式化失敗。");
}
