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
    // A survey without a label, which the texts show as "none". Sizes are shown in decimal units
    // with one digit after the point: 7,948,206,080 bytes become 7.9 GB and 45,600,000 bytes
    // become 45.6 MB.
    CardSurvey survey;
    survey.root = "/media/alice/CAMERA/";
    survey.sizeBytes = 7'948'206'080ULL;
    survey.tally = {123, 45'600'000};
    survey.otherNames = {"DCIM/", "notes.txt"};
    // One current and one outdated file. The closing text counts both, but names only the outdated
    // one.
    CardCheckTally tally;
    tally.Add(CARD_FILE_CURRENT, "UpdateDB.exe");
    tally.Add(CARD_FILE_OUTDATED, "SCDB/TW_ULDB.bin");
    // The order must match the three expected lists below, which are compared entry by entry. The
    // removed card shows up in the copy text in place of the error number EIO, and the check text
    // with an empty fault gives no reason. 200 seconds read as 3 min 20 s; 3700 seconds are 61.7
    // minutes and read as 1 h 2 min, since from an hour on the seconds are dropped and the minutes
    // rounded.
    return {
        Translated("SD卡確認中"),
        ClosingMessageFor(FLOW_RESULT_OK),
        DownloadFailedText(404),
        CopyFailedText({CardFault::Removed, EIO}, "SCDB/TW_ULDB.bin"),
        CheckFailedText({}, "SCDB/TW_ULDB.bin"),
        DeviceStatusText(FLOW_RESULT_WRITE_PROTECTED, "/media/card/"),
        FormatFailedText(12),
        RateText(1.2e6, 200),
        RateText(1.2e6, 3700),
        CardFlushText(),
        FormatQuestionText(survey),
        CardCheckClosingText(FLOW_RESULT_CARD_OUTDATED, tally),
    };
}

// These are the texts as the program itself holds them, with the values filled in. A change to the
// wording in the program has to be made here and in the two translated lists as well.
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

// Made from the program's own texts by OpenCC (tw2sp) at build time.
const std::vector<std::string> kSimplified{
    "SD卡确认中",
    "更新完毕，请重新启动测数速器!",
    "下载文件错误，错误码:404",
    "拷贝文件SCDB/TW_ULDB.bin 失败，SD卡已被拔出，请重新插入SD卡并重新更新!",
    "SCDB/TW_ULDB.bin文件检查失败。",
    "SD卡有写保护，无法写入:/media/card/",
    "磁盘格式化错误，错误码:12",
    "1.2 MB/s，剩余约3分20秒",
    "1.2 MB/s，剩余约1小时2分",
    "数据写入SD卡中，请勿拔出SD卡...",
    ("这张SD卡(标签:无，容量:7.9 GB，位置:/media/alice/CAMERA/)上没有测速器的数据，却有123个文件，共45.6 MB:\n"
     "DCIM/、notes.txt\n重建系统数据会将这张SD卡格式化，这些文件将全部遗失!\n确定要格式化这张SD卡吗?"),
    ("检查完毕，SD卡上的数据不是最新的:最新1个，过期1个，缺少0个，损坏0个。\n过期:SCDB/TW_ULDB.bin\n"
     "请按「更新测速点数据」更新SD卡!"),
};

// The separator between the file names is translated too: "、" in the Chinese lists is a comma and
// a space here.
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
     "123 files, 45.6 MB in all:\nDCIM/, notes.txt\nRebuilding the system data formats this SD card: all these files "
     "will be lost!\n"
     "Format this SD card?"),
    ("Check complete: the data on the SD card is not up to date: 1 current, 1 outdated, 0 missing, 0 damaged.\n"
     "outdated:SCDB/TW_ULDB.bin\nPress \"Update point data\" to update the SD card!"),
};

} // namespace

// English for a language without a catalogue, Simplified Chinese for the
// mainland and Singapore, the program's own texts for the other Chinese
// locales and the C locale.
TEST(Translation, TheLocaleChoosesEnglishOrTheProgramsOwnTexts)
{
    // Without the English catalogue the lookup would fall back to the Chinese texts, and the rows
    // below would fail with long text differences. Checking the built files first, with their
    // folder in the message, shows the real cause.
    ASSERT_TRUE(std::filesystem::exists(CatalogueFolder() + "en/LC_MESSAGES/fenrow.mo")) << CatalogueFolder();
    ASSERT_TRUE(std::filesystem::exists(CatalogueFolder() + "zh_CN/LC_MESSAGES/fenrow.mo")) << CatalogueFolder();
    const struct Case {
        const char* lang;
        // A reference, so the rows share the lists above instead of copying them.
        const std::vector<std::string>& texts;
    } cases[] = {
        {"en_US.UTF-8", kEnglish}, {"en_GB", kEnglish},          {"de_DE.UTF-8", kEnglish}, {"fr_FR.UTF-8", kEnglish},
        {"ja_JP.UTF-8", kEnglish}, {"zh_TW.UTF-8", kChinese},    {"zh_HK.UTF-8", kChinese}, {"C", kChinese},
        {"POSIX", kChinese},       {"zh_CN.UTF-8", kSimplified}, {"zh_SG", kSimplified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Must be alive while SampleTexts runs, as the texts are looked up at that moment in the
        // language then set.
        const UiLanguageScope language(c.lang);
        EXPECT_EQ(SampleTexts(), c.texts);
    }
}

TEST(Translation, ATextHandedOutStaysValidWhenTheLanguageChanges)
{
    // Kept outside the block on purpose: the pointer is read again after the English scope has
    // ended and another language is set.
    const char* english = nullptr;
    {
        const UiLanguageScope language("en_US.UTF-8");
        english = Translated("格式化");
    }
    const UiLanguageScope language("zh_TW.UTF-8");
    // This lookup comes before the old pointer is checked, so the catalogue has been switched and
    // used by then. Code that holds a Translated pointer may rely on its text staying the same.
    EXPECT_STREQ(Translated("格式化"), "格式化");
    EXPECT_STREQ(english, "Format");
}

TEST(Translation, PlaceholdersAreFilledInOnePassInTheTranslationsOrder)
{
    // A placeholder is replaced only if a value with its number exists. With two values, %3 stays
    // as written, and so do %0 and a % without a digit after it, as in "50% of". Values may be
    // used out of order or more than once, which lets a translation arrange its sentence freely.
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
        // Filled is called with a braced list, whose length is fixed in the source, so the row's
        // vector is spread out by its size. Each row has one or two values; a row with three would
        // need a branch of its own, or its last value would be left out.
        if (c.values.size() == 1)
            text = Filled(c.pattern, {c.values[0]});
        else
            text = Filled(c.pattern, {c.values[0], c.values[1]});
        EXPECT_EQ(text, c.expected);
    }
}
