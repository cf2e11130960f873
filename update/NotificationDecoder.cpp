#include "update/NotificationDecoder.h"

#include "engine/TaskNotifications.h"
#include "update/Notifications.h"

namespace {

// The note type has to be named at each call, since the two parameters are the same for every
// message.
template <typename Note>
Note Unpacked(WPARAM wParam, LPARAM lParam)
{
    return Note::Unpack(wParam, lParam);
}

// The four messages that announce an amount share one form, as do their
// progress messages.
template <typename Note>
void AmountBegin(WPARAM wParam, LPARAM lParam, NotificationHandler& handler)
{
    // Unpacking copies the name, and a null pointer gives an empty one. The copy lives only until
    // the handler returns. A card copy of 4096 bytes arrives as an empty name and 4096.
    const Note note = Note::Unpack(wParam, lParam);
    handler.OnAmountBegin(note.name, note.total);
}

} // namespace

bool DecodeNotification(UINT message, WPARAM wParam, LPARAM lParam, NotificationHandler& handler)
{
    switch (message) {
    case WM_TASK_STAGE:
        handler.OnTaskStage(Unpacked<TaskStageNote>(wParam, lParam).task);
        return true;
    case WM_FLOW_END:
        handler.OnFlowEnd();
        return true;
    case WM_DEVICE_STATUS:
    {
        const auto note = Unpacked<DeviceStatusNote>(wParam, lParam);
        handler.OnDeviceStatus(note.code, note.text);
        return true;
    }
    case WM_DOWNLOAD_FAILED:
        handler.OnDownloadFailed(Unpacked<DownloadFailedNote>(wParam, lParam).code);
        return true;
    case WM_DOWNLOAD_END:
        handler.OnDownloadEnd();
        return true;
    case WM_SHOW_ERROR:
        handler.OnShowError(Unpacked<ShowErrorNote>(wParam, lParam).text);
        return true;
    case WM_FORMAT_DONE:
        handler.OnFormatDone(Unpacked<FormatDoneNote>(wParam, lParam).value);
        return true;
    case WM_PROGRESS_RANGE:
        handler.OnProgressRange(Unpacked<ProgressRangeNote>(wParam, lParam).value);
        return true;
    case WM_COPY_PROGRESS:
        handler.OnFilesDone(Unpacked<CopyProgressNote>(wParam, lParam).value);
        return true;
    case WM_CHECK_PROGRESS:
        handler.OnFilesDone(Unpacked<CheckProgressNote>(wParam, lParam).value);
        return true;
    case WM_DOWNLOAD_FILE:
        AmountBegin<DownloadFileNote>(wParam, lParam, handler);
        return true;
    case WM_UNPACK_BEGIN:
        AmountBegin<UnpackBeginNote>(wParam, lParam, handler);
        return true;
    case WM_COPY_AMOUNT:
        AmountBegin<CopyAmountNote>(wParam, lParam, handler);
        return true;
    case WM_CHECK_AMOUNT:
        AmountBegin<CheckAmountNote>(wParam, lParam, handler);
        return true;
    case WM_DOWNLOAD_PROGRESS:
        handler.OnAmountProgress(Unpacked<DownloadProgressNote>(wParam, lParam).value);
        return true;
    case WM_UNPACK_PROGRESS:
        handler.OnAmountProgress(Unpacked<UnpackProgressNote>(wParam, lParam).value);
        return true;
    case WM_COPY_BYTES:
        handler.OnAmountProgress(Unpacked<CopyBytesNote>(wParam, lParam).value);
        return true;
    case WM_CHECK_BYTES:
        handler.OnAmountProgress(Unpacked<CheckBytesNote>(wParam, lParam).value);
        return true;
    case WM_COPY_FAILED:
    {
        const auto note = Unpacked<CopyFailedNote>(wParam, lParam);
        handler.OnCopyFailed(note.failure, note.path);
        return true;
    }
    case WM_COPY_FLUSH:
        handler.OnCopyFlush();
        return true;
    case WM_CHECK_FAILED:
    {
        const auto note = Unpacked<CheckFailedNote>(wParam, lParam);
        handler.OnCheckFailed(note.failure, note.path);
        return true;
    }
    case WM_DOWNLOAD_PLAIN:
        handler.OnPlainDownload(Unpacked<DownloadPlainNote>(wParam, lParam).text);
        return true;
    case WM_CARD_FILE:
    {
        const auto note = Unpacked<CardFileNote>(wParam, lParam);
        handler.OnCardFile(note.code, note.text);
        return true;
    }
    // Nothing to show: the detection's probes (a root or the seconds waited),
    // the copy's and the check's begin and end, the download's begin.
    case WM_DEVICE_PROBE:
    case WM_COPY_BEGIN:
    case WM_COPY_END:
    case WM_CHECK_BEGIN:
    case WM_CHECK_END:
    case WM_DOWNLOAD_BEGIN:
        return true;
    default:
        return false;
    }
}
