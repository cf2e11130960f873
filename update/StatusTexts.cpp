#include "update/StatusTexts.h"

#include "device/FormatSteps.h"
#include "device/VolumeFormatter.h"
#include "files/Paths.h"
#include "net/HttpDownload.h"
#include "update/CardCheckTally.h"
#include "update/CardSurvey.h"
#include "update/Notifications.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char* ClosingMessageFor(int result)
{
    switch (result) {
    case FLOW_RESULT_OK:
        return "更新完畢，請重新啟動測數速器!";
    case FLOW_RESULT_DOWNLOAD_FAILED:
        return "請確認網路連線或請洽客服人員!";
    case FLOW_RESULT_FORMAT_FAILED:
        return "格式化失敗。";
    case FLOW_RESULT_COPY_FAILED:
        return "檔案拷貝失敗，請重新更新!";
    case FLOW_RESULT_CHECK_FAILED:
        return "檔案檢查失敗，請重新更新!";
    case FLOW_RESULT_UNPACK_FAILED:
        return "檔案解壓縮失敗，請重新更新!";
    case FLOW_RESULT_CARD_NOT_MOUNTED:
        return "無法重新讀取SD卡，請拔出SD卡再重新插入，然後重新更新!";
    case FLOW_RESULT_WRITE_PROTECTED:
        return "SD卡有防寫保護，請將SD卡側邊的防寫開關推至解鎖位置，再重新插入SD卡!";
    case FLOW_RESULT_CARD_OUTDATED:
        return "SD卡上的資料不是最新的，請更新SD卡!";
    case FLOW_RESULT_CARD_DAMAGED:
        return "SD卡上有檔案無法讀取，請更換SD卡後重建系統資料!";
    case FLOW_RESULT_CARD_LOST_DATA:
        return "SD卡無法保存寫入的資料，可能已損壞或是容量不實的SD卡，請更換SD卡後重新更新!";
    default:
        return nullptr; // no ready device, or a code no task sets
    }
}

std::string DownloadFailedText(int code)
{
    const std::string number = std::to_string(code);
    switch (code) {
    case DOWNLOAD_TOO_LARGE:
        return "下載檔案錯誤，檔案大小超過上限，已停止下載，錯誤碼:" + number;
    case DOWNLOAD_NO_SPACE:
        return "下載檔案錯誤，暫存資料夾所在的磁碟空間不足，錯誤碼:" + number;
    default:
        return "下載檔案錯誤，錯誤碼:" + number;
    }
}

namespace {

// Sends the user to the card rather than to a plain retry.
const char* const kCardRemoved = "SD卡已被拔出，請重新插入SD卡並重新更新!";

} // namespace

std::string CopyFailedText(int error, const std::string& path)
{
    if (error == CARD_REMOVED_ERROR)
        return "複製檔案" + path + " 失敗，" + kCardRemoved;
    const char* reason = error != 0 ? std::strerror(error) : "";
    return "複製檔案" + path + " 失敗，錯誤訊息:" + reason;
}

std::string CheckFailedText(int error, const std::string& path)
{
    switch (error) {
    case 0:
        return path + "檔案檢查失敗。";
    case CARD_REMOVED_ERROR:
        return path + "檔案檢查失敗，" + kCardRemoved;
    case CARD_LOST_DATA_ERROR:
        return path + "檔案檢查失敗，SD卡上的資料與寫入的資料不符，SD卡可能已損壞或容量不實!";
    default:
        return path + "檔案檢查失敗，錯誤訊息:" + std::strerror(error);
    }
}

std::string DeviceStatusText(int status, const std::string& root)
{
    if (status == FLOW_RESULT_WRITE_PROTECTED)
        return "SD卡有防寫保護，無法寫入:" + root;
    return {}; // ready, found or not: nothing to show
}

std::string FormatFailedText(int status)
{
    if (status == FORMAT_STATUS_NOT_CONFIRMED)
        return "SD卡上有測速器資料以外的檔案，格式化未經確認，SD卡未被更動!";
    if (status == FORMAT_ERROR_CARD_LOSES_DATA)
        return "SD卡的實際容量小於標示的容量，寫入的資料會遺失，請更換SD卡!";
    if (status == FORMAT_ERROR_NOT_THE_CARD || status == FORMAT_ERROR_DISK_CHANGED)
        return "SD卡已不是偵測到的那一張，未格式化任何磁碟!";
    return status == 0 ? std::string() : "磁碟格式化錯誤，錯誤碼:" + std::to_string(status);
}

std::string AmountText(const std::string& name, long long done, long long total)
{
    const bool megabytes = total >= 1000LL * 1000;
    const double unit = megabytes ? 1000.0 * 1000.0 : 1000.0;
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.1f / %.1f %s", static_cast<double>(done) / unit,
                  static_cast<double>(total) / unit, megabytes ? "MB" : "KB");
    return name.empty() ? std::string(amount) : name + " " + amount;
}

namespace {

std::string Printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

long long RoundedUp(long long value, long long step)
{
    return (value + step - 1) / step * step;
}

} // namespace

std::string BytesText(unsigned long long bytes)
{
    const double size = static_cast<double>(bytes);
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    if (bytes < 1000ULL * 1000)
        return Printed("%.1f KB", size / 1e3);
    if (bytes < 1000ULL * 1000 * 1000)
        return Printed("%.1f MB", size / 1e6);
    return Printed("%.1f GB", size / 1e9);
}

std::string TimeLeftText(long long seconds)
{
    if (seconds < 60)
        seconds = RoundedUp(std::max(seconds, 1LL), 5);
    else if (seconds < 600)
        seconds = RoundedUp(seconds, 10);
    else
        seconds = RoundedUp(seconds, 60);
    const std::string minutes = std::to_string(seconds / 60 % 60);
    if (seconds < 60)
        return "剩餘約" + std::to_string(seconds) + "秒";
    if (seconds < 600)
        return "剩餘約" + minutes + "分" + (seconds % 60 != 0 ? std::to_string(seconds % 60) + "秒" : std::string());
    if (seconds < 3600)
        return "剩餘約" + minutes + "分鐘";
    return "剩餘約" + std::to_string(seconds / 3600) + "小時" + (seconds % 3600 != 0 ? minutes + "分" : std::string());
}

std::string RateText(double bytesPerSecond, long long secondsLeft)
{
    std::string rate;
    if (bytesPerSecond < 1000)
        rate = Printed("%.0f B/s", bytesPerSecond);
    else if (bytesPerSecond < 1e6)
        rate = Printed("%.0f KB/s", bytesPerSecond / 1e3);
    else
        rate = Printed("%.1f MB/s", bytesPerSecond / 1e6);
    return secondsLeft < 0 ? rate : rate + "，" + TimeLeftText(secondsLeft);
}

const char* CardFlushText()
{
    return "資料寫入SD卡中，請勿拔出SD卡...";
}

std::string FormatQuestionText(const CardSurvey& survey)
{
    const std::string label = survey.label.empty() ? std::string("無") : survey.label;
    return "這張SD卡(標籤:" + label + "，容量:" + BytesText(survey.sizeBytes) + "，位置:" + survey.root +
           ")上沒有測速器的資料，卻有" + std::to_string(survey.tally.files) + "個檔案，共" +
           BytesText(static_cast<unsigned long long>(survey.tally.bytes)) +
           "。\n重建系統資料會將這張SD卡格式化，這些檔案將全部遺失!\n確定要格式化這張SD卡嗎?";
}

const char* CardFileStateName(int state)
{
    switch (state) {
    case CARD_FILE_CURRENT:
        return "最新";
    case CARD_FILE_OUTDATED:
        return "過期";
    case CARD_FILE_MISSING:
        return "缺少";
    default:
        return "損壞";
    }
}

std::string CardFileText(int state, const std::string& path)
{
    return std::string(CardFileStateName(state)) + ":" + path;
}

namespace {

// The closing summary lists this many files that are not current at most.
constexpr size_t kListedFiles = 8;

// Point data alone is put right by the points mode; anything else by a rebuild.
bool OnlyPointData(const CardCheckTally& tally)
{
    const std::string pointFolder = g_strScdbFolder + "/";
    return std::all_of(tally.notCurrent.begin(), tally.notCurrent.end(), [&pointFolder](const auto& file) {
        return file.first != CARD_FILE_DAMAGED && file.second.starts_with(pointFolder);
    });
}

} // namespace

std::string CardCheckClosingText(int result, const CardCheckTally& tally)
{
    if (result != FLOW_RESULT_OK && result != FLOW_RESULT_CARD_OUTDATED && result != FLOW_RESULT_CARD_DAMAGED) {
        const char* closing = ClosingMessageFor(result);
        return closing != nullptr ? closing : "";
    }
    if (tally.notCurrent.empty())
        return "檢查完畢，SD卡上的" + std::to_string(tally.Files()) + "個檔案都是最新的。";
    std::string text = "檢查完畢，SD卡上的資料不是最新的:";
    for (int state = CARD_FILE_CURRENT; state <= CARD_FILE_DAMAGED; ++state)
        text += std::string(state == CARD_FILE_CURRENT ? "" : "，") + CardFileStateName(state) +
                std::to_string(tally.counts[static_cast<size_t>(state)]) + "個";
    text += "。";
    for (size_t i = 0; i < tally.notCurrent.size() && i < kListedFiles; ++i)
        text += "\n" + CardFileText(tally.notCurrent[i].first, tally.notCurrent[i].second);
    if (tally.notCurrent.size() > kListedFiles)
        text += "\n...另有" + std::to_string(tally.notCurrent.size() - kListedFiles) + "個檔案";
    if (tally.counts[CARD_FILE_DAMAGED] > 0)
        text += "\nSD卡上有檔案無法讀取，請更換SD卡後重建系統資料!";
    else if (OnlyPointData(tally))
        text += "\n請按「更新測速點資料」更新SD卡!";
    else
        text += "\n請按「重建系統資料」更新SD卡!";
    return text;
}
