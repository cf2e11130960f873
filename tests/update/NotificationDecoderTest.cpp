#include "update/NotificationDecoder.h"
#include "engine/Task.h"
#include "update/Notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes each call down as one line: what a front end would be told.
class RecordingHandler : public NotificationHandler {
public:
    // In order of arrival; a second, unwanted call would show up as an extra element.
    std::vector<std::string> calls;

    void OnTaskStage(const CTask* task) override { Add("stage " + std::string(task ? task->m_szName : "(none)")); }
    void OnFlowEnd() override { Add("flow end"); }
    void OnDeviceStatus(int status, const std::string& root) override
    {
        Add("device status " + std::to_string(status) + " " + root);
    }
    void OnDownloadFailed(int code) override { Add("download failed " + std::to_string(code)); }
    void OnDownloadEnd() override { Add("download end"); }
    void OnShowError(const std::string& text) override { Add("show error " + text); }
    void OnFormatDone(long status) override { Add("format done " + std::to_string(status)); }
    void OnProgressRange(long bound) override { Add("range " + std::to_string(bound)); }
    void OnFilesDone(long count) override { Add("files " + std::to_string(count)); }
    void OnAmountBegin(const std::string& name, long long total) override
    {
        Add("amount " + name + " " + std::to_string(total));
    }
    void OnAmountProgress(long long done) override { Add("bytes " + std::to_string(done)); }
    void OnCopyFailed(const CardFailure& failure, const std::string& path) override
    {
        Add("copy failed " + Described(failure) + " " + path);
    }
    void OnCopyFlush() override { Add("flush"); }
    void OnCheckFailed(const CardFailure& failure, const std::string& path) override
    {
        Add("check failed " + Described(failure) + " " + path);
    }
    void OnCardFile(int state, const std::string& path) override
    {
        Add("card file " + std::to_string(state) + " " + path);
    }

private:
    void Add(std::string line) { calls.push_back(std::move(line)); }
    static std::string Described(const CardFailure& failure)
    {
        return "fault " + std::to_string(static_cast<int>(failure.fault)) + " errno " + std::to_string(failure.error);
    }
};

class CNamedTask : public CTask {
public:
    explicit CNamedTask(const char* name) { SetName(name); }
};

struct Case {
    UINT message;
    MessageParams params;
    const char* call; // nullptr: nothing is called
};

// Takes the message number from the note's type and the parameters from its value, so a row cannot
// pair a payload with the wrong message. The result may hold pointers into the note; a note with a
// text therefore has to be a named variable that outlives the table, while one with only numbers
// can be a temporary.
template <typename Note>
Case Decoded(const Note& note, const char* call)
{
    return {Note::kMessage, note.Pack(), call};
}

} // namespace

TEST(NotificationDecoder, EachNotificationBecomesItsCallWithThePayloadUnpacked)
{
    const CNamedTask task("檔案複製中");
    // The notes own the texts the parameters point at while the table lives.
    const DeviceStatusNote deviceStatus{9, "/media/card/"};
    const ShowErrorNote showError{0, "下載失敗：連線逾時"};
    const DownloadFileNote downloadFile{3'000'000'000LL, "RO_RES.rar"};
    const UnpackBeginNote unpackBegin{1234, "RO_RES.rar"};
    const CopyAmountNote copyAmount{5678, ""};
    const CheckAmountNote checkAmount{910, ""};
    // The card's fault and the failed call's errno travel side by side: a
    // card pulled during a write that said EIO, a read that really said
    // EBADMSG (no lost data), a card that lost data with no errno at all.
    const CopyFailedNote copyFailed{{CardFault::Removed, EIO}, "/media/card/SCDB"};
    const CheckFailedNote checkFailed{{CardFault::MediumError, EBADMSG}, "/media/card/UpdateDB.exe"};
    const CheckFailedNote lostData{{CardFault::LostData, 0}, "/media/card/RO_RES/a.bin"};
    const CopyFailedNote refused{{CardFault::AccessRefused, EACCES}, "/media/card/"};
    const CardFileNote cardFile{CARD_FILE_OUTDATED, "SCDB/TW_ULDB.bin"};
    const Case cases[] = {
        Decoded(TaskStageNote{&task}, "stage 檔案複製中"),
        Decoded(TaskStageNote{nullptr}, "stage (none)"),
        Decoded(FlowEndNote{}, "flow end"),
        Decoded(deviceStatus, "device status 9 /media/card/"),
        Decoded(DownloadFailedNote{404}, "download failed 404"),
        Decoded(DownloadEndNote{}, "download end"),
        Decoded(showError, "show error 下載失敗：連線逾時"),
        Decoded(FormatDoneNote{FORMAT_STATUS_NOT_CONFIRMED}, "format done -20"),
        Decoded(FormatDoneNote{0}, "format done 0"),
        Decoded(ProgressRangeNote{42}, "range 42"),
        Decoded(CopyProgressNote{7}, "files 7"),
        Decoded(CheckProgressNote{8}, "files 8"),
        Decoded(downloadFile, "amount RO_RES.rar 3000000000"),
        Decoded(unpackBegin, "amount RO_RES.rar 1234"),
        Decoded(copyAmount, "amount  5678"),
        Decoded(checkAmount, "amount  910"),
        Decoded(DownloadProgressNote{100}, "bytes 100"),
        Decoded(UnpackProgressNote{200}, "bytes 200"),
        Decoded(CopyBytesNote{300}, "bytes 300"),
        Decoded(CheckBytesNote{400}, "bytes 400"),
        Decoded(copyFailed, "copy failed fault 1 errno 5 /media/card/SCDB"),
        Decoded(refused, "copy failed fault 3 errno 13 /media/card/"),
        Decoded(CopyFlushNote{}, "flush"),
        Decoded(checkFailed, "check failed fault 5 errno 74 /media/card/UpdateDB.exe"),
        Decoded(lostData, "check failed fault 2 errno 0 /media/card/RO_RES/a.bin"),
        Decoded(cardFile, "card file 1 SCDB/TW_ULDB.bin"),
    };
    for (const Case& c : cases) {
        RecordingHandler handler;
        EXPECT_TRUE(DecodeNotification(c.message, c.params.wParam, c.params.lParam, handler)) << std::hex << c.message;
        EXPECT_EQ(handler.calls, std::vector<std::string>{c.call}) << std::hex << c.message;
    }
}

TEST(NotificationDecoder, NotificationsThatShowNothingAreKnownAndOtherMessagesAreNot)
{
    const DeviceProbeNote probe{0, "/media/card/"};
    // The decoder must answer true for these although no handler method runs: the result means
    // that the message was recognised, not that something was shown.
    const Case known[] = {
        Decoded(probe, nullptr),
        Decoded(DeviceWaitNote{2}, nullptr),
        Decoded(CopyBeginNote{}, nullptr),
        Decoded(CopyEndNote{1}, nullptr),
        Decoded(CheckBeginNote{}, nullptr),
        Decoded(CheckEndNote{1}, nullptr),
        Decoded(DownloadBeginNote{}, nullptr),
    };
    for (const Case& c : known) {
        RecordingHandler handler;
        EXPECT_TRUE(DecodeNotification(c.message, c.params.wParam, c.params.lParam, handler)) << std::hex << c.message;
        EXPECT_TRUE(handler.calls.empty()) << std::hex << c.message;
    }
    // None of these is a notification. The parameters 1 and 2 are not usable addresses, so a
    // decoder that unpacked a text before recognising the message would read through a bad
    // pointer.
    for (const UINT other : {0x0000u, 0x0010u, 0x8302u, 0x8E01u, 0x8D00u}) {
        RecordingHandler handler;
        EXPECT_FALSE(DecodeNotification(other, 1, 2, handler)) << std::hex << other;
        EXPECT_TRUE(handler.calls.empty()) << std::hex << other;
    }
}
