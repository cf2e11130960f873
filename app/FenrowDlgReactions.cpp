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
    case WM_COPY_AMOUNT: {
        const auto note = CopyAmountNote::Unpack(wParam, lParam);
        return OnAmountBegin(note.name, note.total);
    }
    case WM_CHECK_AMOUNT: {
        const auto note = CheckAmountNote::Unpack(wParam, lParam);
        return OnAmountBegin(note.name, note.total);
    }
    case WM_DOWNLOAD_PROGRESS: return OnAmountProgress(DownloadProgressNote::Unpack(wParam, lParam).value);
    case WM_UNPACK_PROGRESS: return OnAmountProgress(UnpackProgressNote::Unpack(wParam, lParam).value);
    case WM_COPY_BYTES: return OnAmountProgress(CopyBytesNote::Unpack(wParam, lParam).value);
    case WM_CHECK_BYTES: return OnAmountProgress(CheckBytesNote::Unpack(wParam, lParam).value);
    case WM_COPY_FLUSH: return OnCopyFlush(wParam, lParam);
    case WM_CARD_FILE: return OnCardFile(wParam, lParam);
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
    // The amount of a finished download, unpack, copy or check is no news in
    // the next stage.
    if (!m_strAmountText.isEmpty() && m_stcStatus.GetWindowText() == m_strAmountText)
        m_stcStatus.SetText(QString());
    m_strAmountText.clear();
    m_amount.End();
    m_amountTick.stop();
    // Modes 0 and 1 show the bar only while bytes move.
    if (m_pTaskflow->m_nMode == UPDATE_MODE_POINTS || m_pTaskflow->m_nMode == UPDATE_MODE_FIRMWARE)
        m_prgUpdate.hide();
    if (task != nullptr)
        ShowStageText(QString::fromUtf8(task->m_szName));
    return 0;
}

LRESULT CFenrowDlg::OnFlowEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    // The worker has left its chain; a new start waits for it to close up.
    m_bRunInProgress = false;
    m_amount.End();
    m_amountTick.stop();
    // The list follows the mount table: a card pulled during the run leaves
    // nothing to start on.
    EnableModeButtons(m_cboDrive.count() > 0);
    const int result = m_pTaskflow->m_nResult;
    m_prgUpdate.SetPos(0);
    if (m_pTaskflow->m_nMode == UPDATE_MODE_CHECK) {
        if (const std::string text = CardCheckClosingText(result, m_cardFiles); !text.empty())
            MessageBox(QString::fromStdString(text));
    } else if (const char* text = ClosingMessageFor(result)) {
        MessageBox(QString::fromUtf8(text));
    }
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
    if (m_amount.Active())
        return 0; // the bar counts the bytes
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
// The position comes with the progress message that follows: the rate
// counts from there (a resumed download starts half-way).
LRESULT CFenrowDlg::OnAmountBegin(const std::string& name, long long total)
{
    m_amount.Begin(name, total);
    m_nAmountShift = 0;
    while ((total >> m_nAmountShift) > INT_MAX)
        ++m_nAmountShift;
    m_prgUpdate.SetRange32(0, static_cast<int>(total >> m_nAmountShift));
    m_prgUpdate.SetPos(0);
    m_prgUpdate.show();
    m_lastAmountMessage = CProgressReadout::Clock::now();
    m_amountTick.start();
    ShowAmountText();
    return 0;
}

LRESULT CFenrowDlg::OnAmountProgress(long long done)
{
    if (!m_amount.Active())
        return 0; // a late position of an amount whose stage has ended
    m_lastAmountMessage = CProgressReadout::Clock::now();
    m_amount.Update(done, m_lastAmountMessage);
    m_prgUpdate.SetPos(static_cast<int>(done >> m_nAmountShift));
    ShowAmountText();
    return 0;
}

// The amount on one line, the rate and time left on the next once known.
void CFenrowDlg::ShowAmountText()
{
    m_strAmountText = QString::fromStdString(m_amount.AmountLine());
    if (const std::string rate = m_amount.RateLine(); !rate.empty())
        m_strAmountText += QLatin1Char('\n') + QString::fromStdString(rate);
    ShowStatusText(m_strAmountText);
}

void CFenrowDlg::OnAmountTick()
{
    const auto now = CProgressReadout::Clock::now();
    if (!m_amount.Active() || now - m_lastAmountMessage < m_amountTick.intervalAsDuration())
        return;
    // Nothing moved for a second: a stalled line shows a falling rate and a
    // growing time left, not the last good figures.
    m_amount.Update(m_amount.Done(), now);
    if (m_stcStatus.GetWindowText() == m_strAmountText)
        ShowAmountText();
}

// Every file is written; the wait for the card's flush is a step of its own.
LRESULT CFenrowDlg::OnCopyFlush(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    m_amount.End();
    m_amountTick.stop();
    m_prgUpdate.SetBusy();
    m_strAmountText = QString::fromUtf8(CardFlushText());
    ShowStatusText(m_strAmountText);
    return 0;
}

// The card check's files are summed up when it ends; the status label keeps
// counting the bytes meanwhile.
LRESULT CFenrowDlg::OnCardFile(WPARAM wParam, LPARAM lParam)
{
    const auto note = CardFileNote::Unpack(wParam, lParam);
    m_cardFiles.Add(note.code, note.text);
    return 0;
}

// Modes 0 and 1 show the bar only while bytes move.
LRESULT CFenrowDlg::OnDownloadEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (m_pTaskflow->m_nMode == UPDATE_MODE_POINTS || m_pTaskflow->m_nMode == UPDATE_MODE_FIRMWARE)
        m_prgUpdate.hide();
    m_amount.End();
    m_amountTick.stop();
    return 0;
}
