// What the window does with each task notification.
#include "app/FenrowDlg.h"

#include "engine/FileUpdateTaskflow.h"
#include "engine/Notifications.h"
#include "engine/Task.h"

#include <cstring>

namespace {

QString TextAt(LPARAM lParam)
{
    const char* text = reinterpret_cast<const char*>(lParam);
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

} // namespace

QString ClosingMessageFor(int result)
{
    switch (result) {
    case FLOW_RESULT_OK: return QStringLiteral("更新完畢，請重新啟動測數速器!");
    case FLOW_RESULT_DOWNLOAD_FAILED: return QStringLiteral("請確認網路連線或請洽客服人員!");
    case FLOW_RESULT_FORMAT_FAILED: return QStringLiteral("格式化失敗。");
    case FLOW_RESULT_COPY_FAILED: return QStringLiteral("檔案拷貝失敗，請重新更新!");
    case FLOW_RESULT_CHECK_FAILED: return QStringLiteral("檔案檢查失敗，請重新更新!");
    case FLOW_RESULT_UNPACK_FAILED: return QStringLiteral("檔案解壓縮失敗，請重新更新!");
    default: return QString(); // a device that was not ready, or a code nothing sets
    }
}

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
    // The detection task's reports (0, 1 and 2) and the check's begin and end
    // show nothing.
    case WM_DEVICE_STATUS:
    case WM_DEVICE_PROBE:
    case WM_CHECK_BEGIN:
    case WM_CHECK_END:
    default: return 0;
    }
}

LRESULT CFenrowDlg::OnTaskStage(WPARAM wParam, LPARAM /*lParam*/)
{
    const auto* task = reinterpret_cast<const CTask*>(wParam);
    if (task != nullptr)
        ShowStageText(QString::fromUtf8(task->m_szName));
    return 0;
}

LRESULT CFenrowDlg::OnFlowEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    // The worker has left its chain; a new start waits for it to close up.
    m_bRunInProgress = false;
    EnableModeButtons(true);
    const int result = m_pTaskflow->m_nResult;
    m_prgUpdate.SetPos(0);
    const QString text = ClosingMessageFor(result);
    if (!text.isEmpty())
        MessageBox(text);
    return 0;
}

LRESULT CFenrowDlg::OnCopyFailed(WPARAM wParam, LPARAM lParam)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(static_cast<int>(wParam)));
    ShowStatusText(QStringLiteral("複製檔案%1 失敗，錯誤訊息:%2").arg(TextAt(lParam), reason));
    return 0;
}

LRESULT CFenrowDlg::OnProgressPosition(WPARAM /*wParam*/, LPARAM lParam)
{
    m_prgUpdate.SetPos(static_cast<int>(lParam));
    return 0;
}

LRESULT CFenrowDlg::OnProgressRange(WPARAM /*wParam*/, LPARAM lParam)
{
    m_prgUpdate.SetRange32(0, static_cast<int>(lParam));
    return 0;
}

LRESULT CFenrowDlg::OnCheckFailed(WPARAM /*wParam*/, LPARAM lParam)
{
    ShowStatusText(QStringLiteral("%1檔案檢查失敗。").arg(TextAt(lParam)));
    return 0;
}

LRESULT CFenrowDlg::OnDownloadFailed(WPARAM wParam, LPARAM /*lParam*/)
{
    ShowStatusText(QStringLiteral("下載檔案錯誤，錯誤碼:%1").arg(static_cast<int>(wParam)));
    return 0;
}

LRESULT CFenrowDlg::OnFormatDone(WPARAM /*wParam*/, LPARAM lParam)
{
    if (lParam != 0)
        ShowStatusText(QStringLiteral("磁碟格式化錯誤，錯誤碼:%1").arg(static_cast<int>(lParam)));
    return 0;
}

LRESULT CFenrowDlg::OnShowError(WPARAM /*wParam*/, LPARAM lParam)
{
    MessageBox(TextAt(lParam));
    return 0;
}
