/*
 * Turns result codes, card faults, sizes, times and the card check's tally into the texts a user
 * reads. Nothing is kept between calls: a sentence starts as a pattern picked by code or
 * threshold, goes through Translated, and gets its values from Filled, which replaces %1, %2 and
 * so on. The language is looked up at each call, so a text already built keeps the language it was
 * built in. Larger texts are put together from smaller ones: RateText ends with TimeLeftText,
 * FormatQuestionText uses BytesText, and CardCheckClosingText falls back on ClosingMessageFor. An
 * empty string or a null pointer means that there is nothing to show.
 */
#include "update/StatusTexts.h"

#include "device/VolumeFormatter.h"
#include "files/Paths.h"
#include "helper/FormatProtocol.h"
#include "net/HttpDownload.h"
#include "update/CardCheckTally.h"
#include "update/CardSurvey.h"
#include "update/Notifications.h"
#include "update/Translation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The pointer is either the literal itself or a text inside a loaded catalogue, so the caller must
// not free it. Test it for null before building a std::string from it, as CardCheckClosingText
// does.
const char* ClosingMessageFor(int result)
{
    switch (result) {
    case FLOW_RESULT_OK:
        return Translated("更新完畢，請重新啟動測數速器!");
    case FLOW_RESULT_DOWNLOAD_FAILED:
        return Translated("請確認網路連線或請洽客服人員!");
    case FLOW_RESULT_FORMAT_FAILED:
        return Translated("格式化失敗。");
    case FLOW_RESULT_COPY_FAILED:
        return Translated("檔案拷貝失敗，請重新更新!");
    case FLOW_RESULT_CHECK_FAILED:
        return Translated("檔案檢查失敗，請重新更新!");
    case FLOW_RESULT_UNPACK_FAILED:
        return Translated("檔案解壓縮失敗，請重新更新!");
    case FLOW_RESULT_CARD_NOT_MOUNTED:
        return Translated("無法重新讀取SD卡，請拔出SD卡再重新插入，然後重新更新!");
    case FLOW_RESULT_WRITE_PROTECTED:
        return Translated("SD卡有防寫保護，請將SD卡側邊的防寫開關推至解鎖位置，再重新插入SD卡!");
    case FLOW_RESULT_CARD_OUTDATED:
        return Translated("SD卡上的資料不是最新的，請更新SD卡!");
    case FLOW_RESULT_CARD_DAMAGED:
        return Translated("SD卡上有檔案無法讀取，請更換SD卡後重建系統資料!");
    case FLOW_RESULT_CARD_LOST_DATA:
        return Translated("SD卡無法保存寫入的資料，可能已損壞或是容量不實的SD卡，請更換SD卡後重新更新!");
    case FLOW_RESULT_CARD_NOT_ACCESSIBLE:
        return Translated(
            "SD卡是以另一位使用者的身分掛載的，無法讀寫。請以您自己的身分或透過桌面重新掛載SD卡，再重新更新!");
    case FLOW_RESULT_NOT_AUTHORIZED:
        return Translated(
            "未取得管理員授權，未格式化任何磁碟，SD卡未被更動。請重新更新，並在詢問密碼時輸入管理員的密碼!");
    default:
        return nullptr; // no ready device, or a code no task sets
    }
}

std::string WithPlainDownloads(const std::string& closing, const std::vector<std::string>& plainFiles)
{
    // An empty closing stays empty, so a run that ends without a message does not gain one that
    // consists of the HTTP note alone.
    if (closing.empty() || plainFiles.empty())
        return closing;
    std::string names;
    for (const std::string& name : plainFiles)
        names += (names.empty() ? "" : Translated("、")) + name;
    // Filled goes over the pattern once and never looks into the values, so a percent sign in a
    // file name is shown as it stands.
    return closing + "\n" + Filled(Translated("（%1經由未加密的HTTP下載，伺服器未提供HTTPS）"), {names});
}

std::string DownloadFailedText(int code)
{
    const std::string number = std::to_string(code);
    switch (code) {
    case DOWNLOAD_TOO_LARGE:
        return Filled(Translated("下載檔案錯誤，檔案大小超過上限，已停止下載，錯誤碼:%1"), {number});
    case DOWNLOAD_NO_SPACE:
        return Filled(Translated("下載檔案錯誤，暫存資料夾所在的磁碟空間不足，錯誤碼:%1"), {number});
    default:
        return Filled(Translated("下載檔案錯誤，錯誤碼:%1"), {number});
    }
}

// Only a removed card and a refused access have their own wording here. Other faults, LostData
// among them, fall through to the general text with the errno's description.
std::string CopyFailedText(const CardFailure& failure, const std::string& path)
{
    // A card that has gone sends the user to the card rather than to a plain
    // retry, as one mounted for another user does to its mount.
    switch (failure.fault) {
    case CardFault::Removed:
        return Filled(Translated("複製檔案%1 失敗，SD卡已被拔出，請重新插入SD卡並重新更新!"), {path});
    case CardFault::AccessRefused:
        return Filled(Translated("複製檔案%1 "
                                 "失敗，SD卡是以另一位使用者的身分掛載的，無法寫入。請以您自己的身分或透過桌面重新掛載S"
                                 "D卡，再重新更新!"),
                      {path});
    default:
        break;
    }
    // Zero means that no errno was recorded. strerror(0) would describe a success in the middle of
    // a failure message, so the reason is left empty instead.
    const char* reason = failure.error != 0 ? std::strerror(failure.error) : "";
    return Filled(Translated("複製檔案%1 失敗，錯誤訊息:%2"), {path, reason});
}

// Differs from CopyFailedText in two ways: LostData has its own text, and a failure without an
// errno uses a pattern that has no place for a reason, rather than showing an empty one.
std::string CheckFailedText(const CardFailure& failure, const std::string& path)
{
    switch (failure.fault) {
    case CardFault::Removed:
        return Filled(Translated("%1檔案檢查失敗，SD卡已被拔出，請重新插入SD卡並重新更新!"), {path});
    case CardFault::LostData:
        return Filled(Translated("%1檔案檢查失敗，SD卡上的資料與寫入的資料不符，SD卡可能已損壞或容量不實!"), {path});
    case CardFault::AccessRefused:
        return Filled(Translated("%1檔案檢查失敗，SD卡是以另一位使用者的身分掛載的，無法讀取。請以您自己的身分或透過桌"
                                 "面重新掛載SD卡，再重新更新!"),
                      {path});
    default:
        break;
    }
    if (failure.error == 0)
        return Filled(Translated("%1檔案檢查失敗。"), {path});
    return Filled(Translated("%1檔案檢查失敗，錯誤訊息:%2"), {path, std::strerror(failure.error)});
}

std::string DeviceStatusText(int status, const std::string& root)
{
    if (status == FLOW_RESULT_WRITE_PROTECTED)
        return Filled(Translated("SD卡有防寫保護，無法寫入:%1"), {root});
    if (status == FLOW_RESULT_CARD_NOT_ACCESSIBLE)
        return Filled(Translated("SD卡是以另一位使用者的身分掛載的，本程式無法存取:%1"), {root});
    return {}; // ready, found or not: nothing to show
}

// Statuses with a wording of their own are tested first; what is left is either 0, which gives an
// empty string, or a code shown as a bare number.
std::string FormatFailedText(int status)
{
    if (status == FORMAT_STATUS_NOT_CONFIRMED)
        return Translated("SD卡上有測速器資料以外的檔案，格式化未經確認，SD卡未被更動!");
    if (status == FORMAT_ERROR_CARD_LOSES_DATA)
        return Translated("SD卡的實際容量小於標示的容量，寫入的資料會遺失，請更換SD卡!");
    if (status == FORMAT_ERROR_NOT_THE_CARD || status == FORMAT_ERROR_DISK_CHANGED)
        return Translated("SD卡已不是偵測到的那一張，未格式化任何磁碟!");
    if (status == FORMAT_ERROR_NOT_AUTHORIZED)
        return Translated("未取得管理員授權，未格式化任何磁碟!");
    if (status == FORMAT_ERROR_UNSAFE_HELPER)
        return Translated("格式化程式可能已被其他帳號更動，未格式化任何磁碟，請重新安裝本程式!");
    return status == 0 ? std::string() : Filled(Translated("磁碟格式化錯誤，錯誤碼:%1"), {std::to_string(status)});
}

std::string AmountText(const std::string& name, long long done, long long total)
{
    // The total alone picks the unit, for both numbers, so the unit does not switch while a file
    // moves: 500,000 of 48,000,000 bytes reads "0.5 / 48.0 MB", not "500.0 KB".
    const bool megabytes = total >= 1000LL * 1000;
    const double unit = megabytes ? 1000.0 * 1000.0 : 1000.0;
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.1f / %.1f %s", static_cast<double>(done) / unit,
                  static_cast<double>(total) / unit, megabytes ? "MB" : "KB");
    return name.empty() ? std::string(amount) : name + " " + amount;
}

namespace {

// The format must take exactly one double. Output beyond 63 characters would be cut off.
std::string Printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// For values of zero or more and a positive step: 61 with step 10 gives (61 + 9) / 10 * 10 = 70,
// while an exact multiple such as 70 stays 70.
long long RoundedUp(long long value, long long step)
{
    return (value + step - 1) / step * step;
}

} // namespace

std::string BytesText(unsigned long long bytes)
{
    const double size = static_cast<double>(bytes);
    // The limits are compared with the exact byte count, before printf rounds to one decimal. So
    // 999,999 bytes still counts as kilobytes and reads "1000.0 KB", and 1,000,000 reads "1.0 MB".
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    if (bytes < 1000ULL * 1000)
        return Printed("%.1f KB", size / 1e3);
    if (bytes < 1000ULL * 1000 * 1000)
        return Printed("%.1f MB", size / 1e6);
    return Printed("%.1f GB", size / 1e9);
}

// Rounds first and picks the wording afterwards, from the rounded value. The order matters at the
// edges: 57 seconds becomes 60 and reads as one minute rather than "60 seconds", and 595 becomes
// 600 and reads as ten minutes. Zero and negative input is raised to 1 and so shows 5 seconds.
std::string TimeLeftText(long long seconds)
{
    if (seconds < 60)
        seconds = RoundedUp(std::max(seconds, 1LL), 5);
    else if (seconds < 600)
        seconds = RoundedUp(seconds, 10);
    else
        seconds = RoundedUp(seconds, 60);
    // The remainder by 60 takes whole hours out, which matters only in the last branch: 3,700
    // seconds rounds up to 3,720, which is 62 minutes, shown as 1 hour and 2 minutes.
    const std::string minutes = std::to_string(seconds / 60 % 60);
    const std::string rest = std::to_string(seconds % 60);
    if (seconds < 60)
        return Filled(Translated("剩餘約%1秒"), {rest});
    if (seconds < 600)
        return seconds % 60 != 0 ? Filled(Translated("剩餘約%1分%2秒"), {minutes, rest})
                                 : Filled(Translated("剩餘約%1分"), {minutes});
    if (seconds < 3600)
        return Filled(Translated("剩餘約%1分鐘"), {minutes});
    const std::string hours = std::to_string(seconds / 3600);
    return seconds % 3600 != 0 ? Filled(Translated("剩餘約%1小時%2分"), {hours, minutes})
                               : Filled(Translated("剩餘約%1小時"), {hours});
}

// Only a negative secondsLeft leaves the time out; 0 still adds one, which TimeLeftText shows as 5
// seconds.
std::string RateText(double bytesPerSecond, long long secondsLeft)
{
    std::string rate;
    if (bytesPerSecond < 1000)
        rate = Printed("%.0f B/s", bytesPerSecond);
    else if (bytesPerSecond < 1e6)
        rate = Printed("%.0f KB/s", bytesPerSecond / 1e3);
    else
        rate = Printed("%.1f MB/s", bytesPerSecond / 1e6);
    return secondsLeft < 0 ? rate : Filled(Translated("%1，%2"), {rate, TimeLeftText(secondsLeft)});
}

const char* CardFlushText()
{
    return Translated("資料寫入SD卡中，請勿拔出SD卡...");
}

namespace {

// The question names this many of the card's other entries at most.
constexpr size_t kNamedEntries = 6;

// "DCIM/、notes.txt，另有3項"
std::string NamesText(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamedEntries; ++i)
        text += (i == 0 ? "" : Translated("、")) + names[i];
    // The tail counts entries of this list, not the files of the survey's tally: nine names give
    // six and then "3 more", while exactly six give no tail.
    if (names.size() > kNamedEntries)
        text += Filled(Translated("，另有%1項"), {std::to_string(names.size() - kNamedEntries)});
    return text;
}

} // namespace

// Both patterns are filled from the same list of six values, so %1 to %6 must mean the same in
// each of them and in their translations. A change to the order of the values has to be made in
// all of these places.
std::string FormatQuestionText(const CardSurvey& survey)
{
    const std::string label = survey.label.empty() ? std::string(Translated("無")) : survey.label;
    // A card of the detector's that holds more is told apart from one that is
    // not the detector's at all (the wrong card, most likely).
    const char* pattern =
        survey.holdsDetectorData
            ? Translated("這張SD卡(標籤:%1，容量:%2，位置:%3)上除了測速器的資料，還有%4個其他檔案，共%5:\n%6\n"
                         "重建系統資料會將這張SD卡格式化，這些檔案將全部遺失!\n確定要格式化這張SD卡嗎?")
            : Translated("這張SD卡(標籤:%1，容量:%2，位置:%3)上沒有測速器的資料，卻有%4個檔案，共%5:\n%6\n"
                         "重建系統資料會將這張SD卡格式化，這些檔案將全部遺失!\n確定要格式化這張SD卡嗎?");
    return Filled(pattern,
                  {label, BytesText(survey.sizeBytes), survey.root, std::to_string(survey.tally.files),
                   BytesText(static_cast<unsigned long long>(survey.tally.bytes)), NamesText(survey.otherNames)});
}

// Any value other than the first three reads as damaged, so a new state needs its own case here.
const char* CardFileStateName(int state)
{
    switch (state) {
    case CARD_FILE_CURRENT:
        return Translated("最新");
    case CARD_FILE_OUTDATED:
        return Translated("過期");
    case CARD_FILE_MISSING:
        return Translated("缺少");
    default:
        return Translated("損壞");
    }
}

std::string CardFileText(int state, const std::string& path)
{
    return std::string(CardFileStateName(state)) + ":" + path;
}

namespace {

// The closing summary lists this many files that are not current at most.
constexpr size_t kListedFiles = 8;

} // namespace

// Works in three steps: a result that is not the check's own gets its ordinary closing message, a
// tally with nothing listed gets the short good news, and the rest get counts, a list of files and
// one line of advice.
std::string CardCheckClosingText(int result, const CardCheckTally& tally, NextStepIn where)
{
    if (result != FLOW_RESULT_OK && result != FLOW_RESULT_CARD_OUTDATED && result != FLOW_RESULT_CARD_DAMAGED) {
        const char* closing = ClosingMessageFor(result);
        return closing != nullptr ? closing : "";
    }
    // From here on the tally decides the wording, not the result code: an empty list gives the
    // "all current" text for any of the three results.
    if (tally.notCurrent.empty())
        return Filled(Translated("檢查完畢，SD卡上的%1個檔案都是最新的。"), {std::to_string(tally.Files())});
    // The state is used directly as an index into counts, so the CARD_FILE_ values must stay valid
    // positions in it.
    const auto count = [&tally](int state) { return std::to_string(tally.counts[static_cast<size_t>(state)]); };
    std::string text = Filled(
        Translated("檢查完畢，SD卡上的資料不是最新的:最新%1個，過期%2個，缺少%3個，損壞%4個。"),
        {count(CARD_FILE_CURRENT), count(CARD_FILE_OUTDATED), count(CARD_FILE_MISSING), count(CARD_FILE_DAMAGED)});
    for (size_t i = 0; i < tally.notCurrent.size() && i < kListedFiles; ++i)
        text += "\n" + CardFileText(tally.notCurrent[i].first, tally.notCurrent[i].second);
    // With 11 files listed in the tally, eight get a line each and this line reports the other 3.
    if (tally.notCurrent.size() > kListedFiles)
        text += "\n" + Filled(Translated("...另有%1個檔案"), {std::to_string(tally.notCurrent.size() - kListedFiles)});
    // Exactly one piece of advice is added. A single damaged file outranks the others, because the
    // user is then told to replace the card rather than to update it. Otherwise the front end
    // picks between a command and a button, and OnlyPointDataBehind picks the points update over
    // the full rebuild.
    if (tally.counts[CARD_FILE_DAMAGED] > 0)
        text += "\n" + std::string(Translated("SD卡上有檔案無法讀取，請更換SD卡後重建系統資料!"));
    else if (where == NextStepIn::Terminal)
        text += "\n" + std::string(tally.OnlyPointDataBehind() ? Translated("請執行「fenrow-cli points」更新SD卡!")
                                                               : Translated("請執行「fenrow-cli rebuild」更新SD卡!"));
    else if (tally.OnlyPointDataBehind())
        text += "\n" + std::string(Translated("請按「更新測速點資料」更新SD卡!"));
    else
        text += "\n" + std::string(Translated("請按「重建系統資料」更新SD卡!"));
    return text;
}
