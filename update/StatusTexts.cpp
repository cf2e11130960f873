#include "update/StatusTexts.h"

#include "device/FormatSteps.h"
#include "update/Notifications.h"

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
    case FLOW_RESULT_CARD_LOST_DATA:
        return "SD卡無法保存寫入的資料，可能已損壞或是容量不實的SD卡，請更換SD卡後重新更新!";
    default:
        return nullptr; // no ready device, or a code no task sets
    }
}

std::string DownloadFailedText(int code)
{
    return "下載檔案錯誤，錯誤碼:" + std::to_string(code);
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
    if (status == FORMAT_ERROR_CARD_LOSES_DATA)
        return "SD卡的實際容量小於標示的容量，寫入的資料會遺失，請更換SD卡!";
    return status == 0 ? std::string() : "磁碟格式化錯誤，錯誤碼:" + std::to_string(status);
}

std::string AmountText(const std::string& name, long long done, long long total)
{
    const bool megabytes = total >= 1000 * 1000;
    const double unit = megabytes ? 1000.0 * 1000.0 : 1000.0;
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.1f / %.1f %s", static_cast<double>(done) / unit,
                  static_cast<double>(total) / unit, megabytes ? "MB" : "KB");
    return name + " " + amount;
}
