// The texts the front ends show in the user's language: English from the
// built catalogue, the program's own Chinese texts for a Chinese locale and
// wherever no catalogue fits.
#include "update/Translation.h"
#include "support/UiLanguageScope.h"
#include "update/CardCheckTally.h"
#include "update/CardSurvey.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The texts of one run of each kind, composed as the front ends compose them.
std::vector<std::string> SampleTexts()
{
    CardSurvey survey;
    survey.root = "/media/alice/CAMERA/";
    survey.sizeBytes = 7'948'206'080ULL;
    survey.tally = {123, 45'600'000};
    survey.otherNames = {"DCIM/", "notes.txt"};
    CardCheckTally tally;
    tally.Add(CARD_FILE_CURRENT, "UpdateDB.exe");
    tally.Add(CARD_FILE_OUTDATED, "SCDB/TW_ULDB.bin");
    return {
        Translated("SD卡確認中"),
        ClosingMessageFor(FLOW_RESULT_OK),
        DownloadFailedText(404),
        CopyFailedText(CARD_REMOVED_ERROR, "SCDB/TW_ULDB.bin"),
        CheckFailedText(0, "SCDB/TW_ULDB.bin"),
        DeviceStatusText(FLOW_RESULT_WRITE_PROTECTED, "/media/card/"),
        FormatFailedText(12),
        RateText(1.2e6, 200),
        RateText(1.2e6, 3700),
        CardFlushText(),
        FormatQuestionText(survey),
        CardCheckClosingText(FLOW_RESULT_CARD_OUTDATED, tally),
    };
}

const std::vector<std::string> kChinese{
    "SD卡確認中",
    "更新完畢，請重新啟動測數速器!",
    "下載檔案錯誤，錯誤碼:404",
    "複製檔案SCDB/TW_ULDB.bin 失敗，SD卡已被拔出，請重新插入SD卡並重新更新!",
    "SCDB/TW_ULDB.bin檔案檢查失敗。",
    "SD卡有防寫保護，無法寫入:/media/card/",
    "磁碟格式化錯誤，錯誤碼:12",
    "1.2 MB/s，剩餘約3分20秒",
    "1.2 MB/s，剩餘約1小時2分",
    "資料寫入SD卡中，請勿拔出SD卡...",
    ("這張SD卡(標籤:無，容量:7.9 GB，位置:/media/alice/CAMERA/)上沒有測速器的資料，卻有123個檔案，共45.6 MB:\n"
     "DCIM/、notes.txt\n重建系統資料會將這張SD卡格式化，這些檔案將全部遺失!\n確定要格式化這張SD卡嗎?"),
    ("檢查完畢，SD卡上的資料不是最新的:最新1個，過期1個，缺少0個，損壞0個。\n過期:SCDB/TW_ULDB.bin\n"
     "請按「更新測速點資料」更新SD卡!"),
};

const std::vector<std::string> kEnglish{
    "Looking for the SD card",
    "Update complete. Please restart the speed-camera detector!",
    "Download error, error code: 404",
    ("Copying the file SCDB/TW_ULDB.bin failed: the SD card has been removed. Please insert the SD card again and "
     "update again!"),
    "Checking the file SCDB/TW_ULDB.bin failed.",
    "The SD card is write-protected and cannot be written: /media/card/",
    "Disk format error, error code: 12",
    "1.2 MB/s, about 3 min 20 s left",
    "1.2 MB/s, about 1 h 2 min left",
    "Writing the data to the SD card, do not remove the SD card...",
    ("This SD card (label: none, size: 7.9 GB, location: /media/alice/CAMERA/) holds none of the detector's data but "
     "123 files, 45.6 MB in all:\nDCIM/, notes.txt\nRebuilding the system data formats this SD card: all these files will be lost!\n"
     "Format this SD card?"),
    ("Check complete: the data on the SD card is not up to date: 1 current, 1 outdated, 0 missing, 0 damaged.\n"
     "outdated:SCDB/TW_ULDB.bin\nPress \"Update point data\" to update the SD card!"),
};

} // namespace

TEST(Translation, TheLocaleChoosesEnglishOrTheProgramsOwnTexts)
{
    ASSERT_TRUE(std::filesystem::exists(CatalogueFolder() + "en/LC_MESSAGES/fenrow.mo")) << CatalogueFolder();
    const struct Case {
        const char* lang;
        const std::vector<std::string>& texts;
    } cases[] = {
        {"en_US.UTF-8", kEnglish}, {"en_GB", kEnglish}, {"zh_TW.UTF-8", kChinese}, {"zh_CN.UTF-8", kChinese},
        {"C", kChinese},           {"POSIX", kChinese}, {"fr_FR.UTF-8", kChinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const UiLanguageScope language(c.lang);
        EXPECT_EQ(SampleTexts(), c.texts);
    }
}

TEST(Translation, ATextHandedOutStaysValidWhenTheLanguageChanges)
{
    const char* english = nullptr;
    {
        const UiLanguageScope language("en_US.UTF-8");
        english = Translated("格式化");
    }
    const UiLanguageScope language("zh_TW.UTF-8");
    EXPECT_STREQ(Translated("格式化"), "格式化");
    EXPECT_STREQ(english, "Format");
}

TEST(Translation, PlaceholdersAreFilledInOnePassInTheTranslationsOrder)
{
    const struct Case {
        const char* pattern;
        std::vector<std::string> values;
        const char* expected;
    } cases[] = {
        {"%1檔案檢查失敗，錯誤訊息:%2", {"a.bin", "No such file"}, "a.bin檔案檢查失敗，錯誤訊息:No such file"},
        {"%2 before %1", {"one", "two"}, "two before one"},
        {"%1 and %1", {"x"}, "x and x"},
        {"copy %1", {"100%2 done"}, "copy 100%2 done"}, // a value is never filled in again
        {"%3 stays, so do %0 and %", {"a", "b"}, "%3 stays, so do %0 and %"},
        {"50% of %1", {"it"}, "50% of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string text;
        if (c.values.size() == 1)
            text = Filled(c.pattern, {c.values[0]});
        else
            text = Filled(c.pattern, {c.values[0], c.values[1]});
        EXPECT_EQ(text, c.expected);
    }
}
