#pragma once
// The task notifications as a front end meets them: DecodeNotification turns
// a message with its two parameters into one call of a NotificationHandler,
// with the payload unpacked. The window and fenrow-cli each implement the
// calls they show something for; the others do nothing.
#include "device/CardFault.h"
#include "platform/Types.h"

#include <string>

class CTask;

class NotificationHandler {
public:
    virtual ~NotificationHandler() = default;

    // A task starts (null: none named).
    virtual void OnTaskStage(const CTask* /*task*/) {}
    // The worker has left its chain.
    virtual void OnFlowEnd() {}
    // WM_DEVICE_STATUS: the scan's 1/0, or the outcome 0/2/9/13; the root.
    virtual void OnDeviceStatus(int /*status*/, const std::string& /*root*/) {}
    virtual void OnDownloadFailed(int /*code*/) {}
    virtual void OnDownloadEnd() {}
    // An error the user must see before the task goes on (it waits).
    virtual void OnShowError(const std::string& /*text*/) {}
    // 0: the card is formatted; else why not.
    virtual void OnFormatDone(long /*status*/) {}
    virtual void OnProgressRange(long /*bound*/) {}
    // Files copied or checked so far.
    virtual void OnFilesDone(long /*count*/) {}
    // A file, archive or card's bytes start to move: downloaded, unpacked,
    // written or read back.
    virtual void OnAmountBegin(const std::string& /*name*/, long long /*total*/) {}
    virtual void OnAmountProgress(long long /*done*/) {}
    // What the card did (its fault, the failed call's errno) and the path.
    virtual void OnCopyFailed(const CardFailure& /*failure*/, const std::string& /*path*/) {}
    // Every file is written; the card's flush begins.
    virtual void OnCopyFlush() {}
    virtual void OnCheckFailed(const CardFailure& /*failure*/, const std::string& /*path*/) {}
    // What the card check found of one file (CARD_FILE_*).
    virtual void OnCardFile(int /*state*/, const std::string& /*path*/) {}
    // A downloaded file that came over plain HTTP.
    virtual void OnPlainDownload(const std::string& /*name*/) {}
};

// Calls the handler for a task notification and returns true (also for one
// that no front end shows: the detection's probes, the check's begin and
// end, the copy's begin and end, the download's begin); false for any other
// message.
bool DecodeNotification(UINT message, WPARAM wParam, LPARAM lParam, NotificationHandler& handler);
