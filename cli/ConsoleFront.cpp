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
    m_flow.m_strDrive = drive;
    m_flow.m_nMode = mode;
    if (!m_flow.StartThread())
        return -1;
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

void CConsoleFront::ShowProgress(long position)
{
    if (m_terminal) {
        std::string bar;
        if (m_range > 0) {
            long filled = std::min<long>(kBarWidth, position * kBarWidth / m_range);
            bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
            bar += std::to_string(position) + "/" + std::to_string(m_range);
        } else {
            bar = std::to_string(position);
        }
        std::fprintf(m_out, "\r%s", bar.c_str());
        std::fflush(m_out);
        m_progressLineOpen = true;
        return;
    }
    // Plain lines: one per tenth of the range, or per hundred files without one.
    long step = m_range > 0 ? position * 10 / m_range : position / 100;
    if (step == m_lastShownStep)
        return;
    m_lastShownStep = step;
    std::string text = m_range > 0 ? std::to_string(position) + "/" + std::to_string(m_range) : std::to_string(position);
    PrintLine("  " + text);
}

LRESULT CConsoleFront::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TASK_STAGE:
        m_lastShownStep = -1;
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
        PrintLine(CheckFailedText(CheckFailedNote::Unpack(wParam, lParam).text));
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
    case WM_FLOW_END:
        if (const char* closing = ClosingMessageFor(m_flow.m_nResult))
            PrintLine(closing);
        else
            EndProgressLine();
        m_flowEnded = true;
        break;
    default:
        break; // the others change nothing on screen
    }
    return 0;
}
