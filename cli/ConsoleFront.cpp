#include "cli/ConsoleFront.h"

#include "engine/Task.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <chrono>

namespace {

constexpr int kBarWidth = 30;

} // namespace

CConsoleFront::CConsoleFront(CFileUpdateTaskflow& flow, std::FILE* out, bool terminal)
    : m_flow(flow), m_out(out), m_terminal(terminal)
{
    m_window = RegisterWindow(m_loop, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        return OnMessage(message, wParam, lParam);
    });
    m_flow.m_hWnd = m_window;
}

CConsoleFront::~CConsoleFront()
{
    // Releases a worker that may be waiting on a send to this window.
    UnregisterWindow(m_window);
}

int CConsoleFront::RunUpdate(int mode, const std::string& drive)
{
    m_flowEnded = false;
    m_range = 0;
    m_lastShownStep = -1;
    m_amount.End();
    m_cardFiles = CardCheckTally();
    m_flow.m_strDrive = drive;
    m_flow.m_nMode = mode;
    switch (m_flow.StartRun()) {
    case CFileUpdateTaskflow::RunStart::Started:
        break;
    case CFileUpdateTaskflow::RunStart::Busy:
        return kBusy;
    case CFileUpdateTaskflow::RunStart::NotStarted:
        return kNotStarted;
    }
    m_loop.RunUntil([this] { return m_flowEnded && !m_flow.IsWorkerRunning(); }, std::chrono::hours(24 * 365));
    return m_flow.m_nResult;
}

void CConsoleFront::PrintLine(const std::string& text)
{
    EndProgressLine();
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void CConsoleFront::EndProgressLine()
{
    if (m_progressLineOpen) {
        std::fputc('\n', m_out);
        m_progressLineOpen = false;
    }
}

// On a terminal: one line redrawn in place, a bar and the text.
void CConsoleFront::DrawLine(const std::string& text, long long done, long long total)
{
    std::string line = text;
    if (total > 0) {
        long long filled = std::min<long long>(kBarWidth, done * kBarWidth / total);
        line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + text;
    }
    std::fprintf(m_out, "\r%s\033[K", line.c_str());
    std::fflush(m_out);
    m_progressLineOpen = true;
}

void CConsoleFront::ShowProgress(long position)
{
    if (m_amount.Active())
        return;
    std::string text = m_range > 0 ? std::to_string(position) + "/" + std::to_string(m_range) : std::to_string(position);
    if (m_terminal) {
        DrawLine(text, position, m_range);
        return;
    }
    // Plain lines: one per tenth of the range, or per hundred files without one.
    long step = m_range > 0 ? position * 10 / m_range : position / 100;
    if (step == m_lastShownStep)
        return;
    m_lastShownStep = step;
    PrintLine("  " + text);
}

// The name is copied while the worker waits on the send; the position comes
// with the progress message that follows.
void CConsoleFront::StartAmount(const std::string& name, long long total)
{
    m_amount.Begin(name, total);
    m_lastShownStep = -1;
}

void CConsoleFront::ShowAmount(long long done)
{
    if (!m_amount.Active())
        return;
    m_amount.Update(done);
    const long long total = m_amount.Total();
    std::string text = m_amount.AmountLine();
    if (const std::string rate = m_amount.RateLine(); !rate.empty())
        text += "  " + rate;
    if (m_terminal) {
        DrawLine(text, done, total);
        return;
    }
    // Plain lines: one per tenth.
    long step = total > 0 ? static_cast<long>(done * 10 / total) : 10;
    if (step == m_lastShownStep)
        return;
    m_lastShownStep = step;
    PrintLine("  " + text);
}

// Everything is written; the card's flush may take a while on its own.
void CConsoleFront::ShowFlush()
{
    m_amount.End();
    PrintLine(CardFlushText());
}

void CConsoleFront::ShowCardFile(int state, const std::string& path)
{
    m_cardFiles.Add(state, path);
    PrintLine(CardFileText(state, path));
}

void CConsoleFront::ShowEnd()
{
    m_amount.End();
    std::string closing;
    if (m_flow.m_nMode == UPDATE_MODE_CHECK)
        closing = CardCheckClosingText(m_flow.m_nResult, m_cardFiles);
    else if (const char* text = ClosingMessageFor(m_flow.m_nResult))
        closing = text;
    if (!closing.empty())
        PrintLine(closing);
    else
        EndProgressLine();
}

LRESULT CConsoleFront::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TASK_STAGE:
        m_lastShownStep = -1;
        m_amount.End();
        PrintLine(TaskStageNote::Unpack(wParam, lParam).task->m_szName);
        break;
    case WM_DOWNLOAD_FAILED:
        PrintLine(DownloadFailedText(DownloadFailedNote::Unpack(wParam, lParam).code));
        break;
    case WM_COPY_FAILED:
    {
        const auto note = CopyFailedNote::Unpack(wParam, lParam);
        PrintLine(CopyFailedText(note.code, note.text));
    }
        break;
    case WM_CHECK_FAILED:
    {
        const auto note = CheckFailedNote::Unpack(wParam, lParam);
        PrintLine(CheckFailedText(note.code, note.text));
    }
        break;
    case WM_DEVICE_STATUS:
    {
        const auto note = DeviceStatusNote::Unpack(wParam, lParam);
        if (const std::string text = DeviceStatusText(note.code, note.text); !text.empty())
            PrintLine(text);
    }
        break;
    case WM_FORMAT_DONE:
        if (const long status = FormatDoneNote::Unpack(wParam, lParam).value; status != 0)
            PrintLine(FormatFailedText(static_cast<int>(status)));
        break;
    case WM_PROGRESS_RANGE:
        m_range = ProgressRangeNote::Unpack(wParam, lParam).value;
        break;
    case WM_COPY_PROGRESS:
    case WM_CHECK_PROGRESS:
        ShowProgress(CopyProgressNote::Unpack(wParam, lParam).value);
        break;
    case WM_DOWNLOAD_FILE:
    {
        const auto note = DownloadFileNote::Unpack(wParam, lParam);
        StartAmount(note.name, note.total);
    }
        break;
    case WM_UNPACK_BEGIN:
    {
        const auto note = UnpackBeginNote::Unpack(wParam, lParam);
        StartAmount(note.name, note.total);
    }
        break;
    case WM_COPY_AMOUNT:
    {
        const auto note = CopyAmountNote::Unpack(wParam, lParam);
        StartAmount(note.name, note.total);
    }
        break;
    case WM_CHECK_AMOUNT:
    {
        const auto note = CheckAmountNote::Unpack(wParam, lParam);
        StartAmount(note.name, note.total);
    }
        break;
    case WM_DOWNLOAD_PROGRESS:
        ShowAmount(DownloadProgressNote::Unpack(wParam, lParam).value);
        break;
    case WM_UNPACK_PROGRESS:
        ShowAmount(UnpackProgressNote::Unpack(wParam, lParam).value);
        break;
    case WM_COPY_BYTES:
        ShowAmount(CopyBytesNote::Unpack(wParam, lParam).value);
        break;
    case WM_CHECK_BYTES:
        ShowAmount(CheckBytesNote::Unpack(wParam, lParam).value);
        break;
    case WM_COPY_FLUSH:
        ShowFlush();
        break;
    case WM_CARD_FILE:
    {
        const auto note = CardFileNote::Unpack(wParam, lParam);
        ShowCardFile(note.code, note.text);
    }
        break;
    case WM_FLOW_END:
        ShowEnd();
        m_flowEnded = true;
        break;
    default:
        break; // the others change nothing on screen
    }
    return 0;
}
