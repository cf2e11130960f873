// What the window does with each task notification.
#include "app/ControlTexts.h"
#include "app/FenrowDlg.h"
#include "app/UiText.h"

#include "engine/Task.h"
#include "update/FileUpdateTaskflow.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <climits>

namespace {

// The stage label's colour: the status label's own is for errors.
const QColor kSuccessColor(0, 127, 127);

} // namespace

LRESULT CFenrowDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The detection task's probes and the check's begin and end show nothing.
    DecodeNotification(message, wParam, lParam, *this);
    return 0;
}

void CFenrowDlg::OnTaskStage(const CTask* task)
{
    // The amount of a finished download, unpack, copy or check is no news in
    // the next stage.
    if (!m_strAmountText.isEmpty() && m_stcStatus.GetWindowText() == m_strAmountText)
        m_stcStatus.SetText(QString());
    m_strAmountText.clear();
    m_amount.End();
    m_amountTick.stop();
    // Modes 0 and 1 show the bar only while bytes move.
    if (m_pTaskflow->GetMode() == UPDATE_MODE_POINTS || m_pTaskflow->GetMode() == UPDATE_MODE_FIRMWARE)
        m_prgUpdate.hide();
    if (task != nullptr)
        ShowStageText(UiText(task->m_szName));
}

void CFenrowDlg::OnFlowEnd()
{
    // The worker has left its chain; a new start waits for it to close up.
    m_bRunInProgress = false;
    m_amount.End();
    m_amountTick.stop();
    // The list follows the mount table: a card pulled during the run leaves
    // nothing to start on.
    EnableIdleControls();
    const int result = m_pTaskflow->GetResult();
    const bool success = result == FLOW_RESULT_OK;
    // The bar says it too, behind the box: full for a success, gone for a failure.
    if (success) {
        if (m_prgUpdate.GetUpper() <= m_prgUpdate.GetLower())
            m_prgUpdate.SetRange32(0, 1);
        m_prgUpdate.SetPos(m_prgUpdate.GetUpper());
        m_prgUpdate.show();
    } else {
        m_prgUpdate.SetPos(0);
        m_prgUpdate.hide();
    }
    QString closing;
    if (m_pTaskflow->GetMode() == UPDATE_MODE_CHECK)
        closing = QString::fromStdString(WithPlainDownloads(CardCheckClosingText(result, m_cardFiles), m_plainFiles));
    else if (const char* text = ClosingMessageFor(result))
        closing = QString::fromStdString(WithPlainDownloads(text, m_plainFiles));
    if (!closing.isEmpty())
        ShowClosingMessage(closing, result);
    ShowOutcome(result, !closing.isEmpty());
}

// What stays in the window once the box is gone, until the next run.
void CFenrowDlg::ShowOutcome(int result, bool closed)
{
    const QString line = OutcomeLine(m_pTaskflow->GetMode(), result, closed);
    if (line.isEmpty())
        return; // a code no task sets: the run's last text stays
    ShowStatusText(line);
    if (result == FLOW_RESULT_OK)
        m_stcStatus.SetTextColor(kSuccessColor);
}

void CFenrowDlg::OnCopyFailed(const CardFailure& failure, const std::string& path)
{
    ShowStatusText(QString::fromUtf8(CopyFailedText(failure, path)));
}

void CFenrowDlg::OnFilesDone(long count)
{
    if (m_amount.Active())
        return; // the bar counts the bytes
    m_prgUpdate.SetPos(static_cast<int>(count));
}

void CFenrowDlg::OnProgressRange(long bound)
{
    m_prgUpdate.SetRange32(0, static_cast<int>(bound));
}

void CFenrowDlg::OnCheckFailed(const CardFailure& failure, const std::string& path)
{
    ShowStatusText(QString::fromUtf8(CheckFailedText(failure, path)));
}

void CFenrowDlg::OnDeviceStatus(int status, const std::string& root)
{
    const std::string text = DeviceStatusText(status, root);
    if (!text.empty())
        ShowStatusText(QString::fromUtf8(text));
}

void CFenrowDlg::OnDownloadFailed(int code)
{
    ShowStatusText(QString::fromUtf8(DownloadFailedText(code)));
}

void CFenrowDlg::OnFormatDone(long status)
{
    if (status != 0)
        ShowStatusText(QString::fromUtf8(FormatFailedText(static_cast<int>(status))));
}

void CFenrowDlg::OnShowError(const std::string& text)
{
    MessageBox(QString::fromUtf8(text));
}

// The name is copied while the worker waits on the send.
// The position comes with the progress message that follows: the rate
// counts from there (a resumed download starts half-way).
void CFenrowDlg::OnAmountBegin(const std::string& name, long long total)
{
    m_amount.Begin(name, total);
    m_nAmountShift = 0;
    while ((total >> m_nAmountShift) > INT_MAX)
        ++m_nAmountShift;
    m_prgUpdate.SetRange32(0, static_cast<int>(total >> m_nAmountShift));
    m_prgUpdate.SetPos(0);
    m_prgUpdate.show();
    m_lastAmountMessage = m_fnNow();
    m_amountTick.start();
    ShowAmountText();
}

void CFenrowDlg::OnAmountProgress(long long done)
{
    if (!m_amount.Active())
        return; // a late position of an amount whose stage has ended
    m_lastAmountMessage = m_fnNow();
    m_amount.Update(done, m_lastAmountMessage);
    m_prgUpdate.SetPos(static_cast<int>(done >> m_nAmountShift));
    ShowAmountText();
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
    const auto now = m_fnNow();
    if (!m_amount.Active() || now - m_lastAmountMessage < m_amountTick.intervalAsDuration())
        return;
    // Nothing moved for a second: a stalled line shows a falling rate and a
    // growing time left, not the last good figures.
    m_amount.Update(m_amount.Done(), now);
    if (m_stcStatus.GetWindowText() == m_strAmountText)
        ShowAmountText();
}

// Every file is written; the wait for the card's flush is a step of its own.
void CFenrowDlg::OnCopyFlush()
{
    m_amount.End();
    m_amountTick.stop();
    m_prgUpdate.SetBusy();
    m_strAmountText = QString::fromUtf8(CardFlushText());
    ShowStatusText(m_strAmountText);
}

// The card check's files are summed up when it ends; the status label keeps
// counting the bytes meanwhile.
void CFenrowDlg::OnPlainDownload(const std::string& name)
{
    m_plainFiles.push_back(name);
}

void CFenrowDlg::OnCardFile(int state, const std::string& path)
{
    m_cardFiles.Add(state, path);
}

// Modes 0 and 1 show the bar only while bytes move.
void CFenrowDlg::OnDownloadEnd()
{
    if (m_pTaskflow->GetMode() == UPDATE_MODE_POINTS || m_pTaskflow->GetMode() == UPDATE_MODE_FIRMWARE)
        m_prgUpdate.hide();
    m_amount.End();
    m_amountTick.stop();
}
