// What the window does with each task notification.
#include "app/FenrowDlg.h"

#include "engine/Task.h"
#include "update/FileUpdateTaskflow.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <climits>

LRESULT CFenrowDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TASK_STAGE: return OnTaskStage(wParam, lParam);
    case WM_FLOW_END: return OnFlowEnd(wParam, lParam);
    case WM_COPY_FAILED: return OnCopyFailed(wParam, lParam);
    case WM_COPY_PROGRESS:
    case WM_CHECK_PROGRESS: return OnProgressPosition(wParam, lParam);
    case WM_PROGRESS_RANGE: return OnProgressRange(wParam, lParam);
    case WM_CHECK_FAILED: return OnCheckFailed(wParam, lParam);
    case WM_DOWNLOAD_FAILED: return OnDownloadFailed(wParam, lParam);
    case WM_FORMAT_DONE: return OnFormatDone(wParam, lParam);
    case WM_SHOW_ERROR: return OnShowError(wParam, lParam);
    case WM_DOWNLOAD_FILE: {
        const auto note = DownloadFileNote::Unpack(wParam, lParam);
        return OnAmountBegin(note.name, note.total);
    }
    case WM_UNPACK_BEGIN: {
        const auto note = UnpackBeginNote::Unpack(wParam, lParam);
        return OnAmountBegin(note.name, note.total);
    }
    case WM_DOWNLOAD_PROGRESS: return OnAmountProgress(DownloadProgressNote::Unpack(wParam, lParam).value);
    case WM_UNPACK_PROGRESS: return OnAmountProgress(UnpackProgressNote::Unpack(wParam, lParam).value);
    case WM_DOWNLOAD_END: return OnDownloadEnd(wParam, lParam);
    case WM_DEVICE_STATUS: return OnDeviceStatus(wParam, lParam);
    // The detection task's probes and the check's begin and end show nothing.
    case WM_DEVICE_PROBE:
    case WM_CHECK_BEGIN:
    case WM_CHECK_END:
    default: return 0;
    }
}

LRESULT CFenrowDlg::OnTaskStage(WPARAM wParam, LPARAM /*lParam*/)
{
    const CTask* task = TaskStageNote::Unpack(wParam, 0).task;
    // The amount of a finished download or unpack is no news in the next stage.
    if (!m_strAmountText.isEmpty() && m_stcStatus.GetWindowText() == m_strAmountText)
        m_stcStatus.SetText(QString());
    m_strAmountText.clear();
    if (task != nullptr)
        ShowStageText(QString::fromUtf8(task->m_szName));
    return 0;
}

LRESULT CFenrowDlg::OnFlowEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    // The worker has left its chain; a new start waits for it to close up.
    m_bRunInProgress = false;
    // The list follows the mount table: a card pulled during the run leaves
    // nothing to start on.
    EnableModeButtons(m_cboDrive.count() > 0);
    const int result = m_pTaskflow->m_nResult;
    m_prgUpdate.SetPos(0);
    if (const char* text = ClosingMessageFor(result))
        MessageBox(QString::fromUtf8(text));
    return 0;
}

LRESULT CFenrowDlg::OnCopyFailed(WPARAM wParam, LPARAM lParam)
{
    const auto note = CopyFailedNote::Unpack(wParam, lParam);
    ShowStatusText(QString::fromUtf8(CopyFailedText(note.code, note.text)));
    return 0;
}

LRESULT CFenrowDlg::OnProgressPosition(WPARAM wParam, LPARAM lParam)
{
    // The copy's and the check's positions share one payload form.
    m_prgUpdate.SetPos(static_cast<int>(CopyProgressNote::Unpack(wParam, lParam).value));
    return 0;
}

LRESULT CFenrowDlg::OnProgressRange(WPARAM wParam, LPARAM lParam)
{
    m_prgUpdate.SetRange32(0, static_cast<int>(ProgressRangeNote::Unpack(wParam, lParam).value));
    return 0;
}

LRESULT CFenrowDlg::OnCheckFailed(WPARAM wParam, LPARAM lParam)
{
    const auto note = CheckFailedNote::Unpack(wParam, lParam);
    ShowStatusText(QString::fromUtf8(CheckFailedText(note.code, note.text)));
    return 0;
}

LRESULT CFenrowDlg::OnDeviceStatus(WPARAM wParam, LPARAM lParam)
{
    const auto note = DeviceStatusNote::Unpack(wParam, lParam);
    const std::string text = DeviceStatusText(note.code, note.text);
    if (!text.empty())
        ShowStatusText(QString::fromUtf8(text));
    return 0;
}

LRESULT CFenrowDlg::OnDownloadFailed(WPARAM wParam, LPARAM lParam)
{
    ShowStatusText(QString::fromUtf8(DownloadFailedText(DownloadFailedNote::Unpack(wParam, lParam).code)));
    return 0;
}

LRESULT CFenrowDlg::OnFormatDone(WPARAM wParam, LPARAM lParam)
{
    const long status = FormatDoneNote::Unpack(wParam, lParam).value;
    if (status != 0)
        ShowStatusText(QString::fromUtf8(FormatFailedText(static_cast<int>(status))));
    return 0;
}

LRESULT CFenrowDlg::OnShowError(WPARAM wParam, LPARAM lParam)
{
    MessageBox(QString::fromUtf8(ShowErrorNote::Unpack(wParam, lParam).text));
    return 0;
}

// The name is copied while the worker waits on the send.
LRESULT CFenrowDlg::OnAmountBegin(const std::string& name, long long total)
{
    m_strAmountName = QString::fromStdString(name);
    m_nAmountTotal = total;
    m_nAmountShift = 0;
    while ((m_nAmountTotal >> m_nAmountShift) > INT_MAX)
        ++m_nAmountShift;
    m_prgUpdate.SetRange32(0, static_cast<int>(m_nAmountTotal >> m_nAmountShift));
    m_prgUpdate.show();
    return OnAmountProgress(0);
}

LRESULT CFenrowDlg::OnAmountProgress(long long done)
{
    m_prgUpdate.SetPos(static_cast<int>(done >> m_nAmountShift));
    m_strAmountText = QString::fromStdString(AmountText(m_strAmountName.toStdString(), done, m_nAmountTotal));
    ShowStatusText(m_strAmountText);
    return 0;
}

// Modes 0 and 1 show the bar only while their files come in.
LRESULT CFenrowDlg::OnDownloadEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (m_pTaskflow->m_nMode != UPDATE_MODE_REBUILD)
        m_prgUpdate.hide();
    return 0;
}
