/*
 * Runs an update from the main thread and prints its notifications as text. RunUpdate starts the
 * flow and turns the message loop; OnMessage hands each message to the decoder, which calls back
 * the matching handler, and the handlers print or keep state for later. Whole lines and a redrawn
 * progress line share one stream, so PrintLine first closes a progress line left open. The end
 * notification prints the closing text and sets the flag that RunUpdate waits for.
 */
#include "cli/ConsoleFront.h"

#include "engine/Task.h"
#include "update/NotificationDecoder.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"
#include "update/Translation.h"

#include <chrono>

namespace {

constexpr int kBarWidth = 30;

} // namespace

CConsoleFront::CConsoleFront(CFileUpdateTaskflow& flow, std::FILE* out, bool terminal)
    : m_flow(flow), m_out(out), m_terminal(terminal)
{
    // The callback captures this, so the object must stay where it is until the destructor
    // unregisters the window.
    m_window = RegisterWindow(
        m_loop, [this](UINT message, WPARAM wParam, LPARAM lParam) { return OnMessage(message, wParam, lParam); });
    m_flow.m_hWnd = m_window;
}

CConsoleFront::~CConsoleFront()
{
    // Releases a worker that may be waiting on a send to this window.
    UnregisterWindow(m_window);
}

int CConsoleFront::RunUpdate(const UpdateRunRequest& request, const std::function<bool()>& stopRequested)
{
    // The same front can run again: an end flag left from the last run could finish the next wait
    // early, and old tallies would show up in its closing text.
    m_flowEnded = false;
    m_range = 0;
    m_lastShownStep = -1;
    m_amount.End();
    m_cardFiles = CardCheckTally();
    m_plainFiles.clear();
    switch (m_flow.StartRun(request)) {
    case CFileUpdateTaskflow::RunStart::Started:
        break;
    // Both refusals return before the loop turns, so no closing text is printed; the negative
    // codes let the caller tell them from a run's result.
    case CFileUpdateTaskflow::RunStart::Busy:
        return kBusy;
    case CFileUpdateTaskflow::RunStart::NotStarted:
        return kNotStarted;
    }
    bool stopped = false;
    // The wait is bounded at a year, which in practice leaves its end to the condition.
    m_loop.RunUntil(
        [&] {
            // A stop that comes once the chain has ended cuts nothing.
            stopped = !m_flowEnded && stopRequested && stopRequested();
            // The end notification can arrive while the worker is still finishing, so a normal end
            // needs both; the result is read after that.
            return stopped || (m_flowEnded && !m_flow.IsWorkerRunning());
        },
        std::chrono::hours(24 * 365));
    if (stopped) {
        EndProgressLine();
        return kStopRequested;
    }
    return m_flow.GetResult();
}

void CConsoleFront::PrintLine(const std::string& text)
{
    EndProgressLine();
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void CConsoleFront::EndProgressLine()
{
    // Does nothing when no progress line is open, so it can be called before any output.
    if (m_progressLineOpen) {
        std::fputc('\n', m_out);
        m_progressLineOpen = false;
    }
}

// On a terminal: one line redrawn in place, a bar and the text.
void CConsoleFront::DrawLine(const std::string& text, long long done, long long total)
{
    std::string line = text;
    // With 50 of 200 done, 50 * 30 / 200 gives 7 '#' and 23 '.'. The cap matters when done exceeds
    // total: the count of dots would turn negative and become a huge string length. Without a
    // total just the text is drawn.
    if (total > 0) {
        long long filled = std::min<long long>(kBarWidth, done * kBarWidth / total);
        line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + text;
    }
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer earlier text left behind.
    std::fprintf(m_out, "\r%s\033[K", line.c_str());
    std::fflush(m_out);
    m_progressLineOpen = true;
}

void CConsoleFront::ShowProgress(long position)
{
    if (m_amount.Active())
        return;
    std::string text =
        m_range > 0 ? std::to_string(position) + "/" + std::to_string(m_range) : std::to_string(position);
    if (m_terminal) {
        DrawLine(text, position, m_range);
        return;
    }
    // Plain lines: one per tenth of the range, or per hundred files without one.
    long step = m_range > 0 ? position * 10 / m_range : position / 100;
    // With a range of 200, positions 20 to 39 all give step 1 and print one line. The start value
    // -1 lets the first report through, even at step 0.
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
    // With 45 of 200 done the step is 2. Without a total it stays 10, so such an amount prints a
    // single plain line.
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
    // A check builds its closing text from the files tallied during the run; the other modes go by
    // the result code, which may have no message.
    if (m_flow.GetMode() == UPDATE_MODE_CHECK)
        closing = CardCheckClosingText(m_flow.GetResult(), m_cardFiles, NextStepIn::Terminal);
    else if (const char* text = ClosingMessageFor(m_flow.GetResult()))
        closing = text;
    closing = WithPlainDownloads(closing, m_plainFiles);
    if (!closing.empty())
        PrintLine(closing);
    else
        EndProgressLine();
}

LRESULT CConsoleFront::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The other messages change nothing on screen.
    DecodeNotification(message, wParam, lParam, *this);
    return 0;
}

void CConsoleFront::OnTaskStage(const CTask* task)
{
    // The step is shared by file counts and byte amounts, so a new stage clears it; otherwise its
    // first report could equal the old step and be dropped.
    m_lastShownStep = -1;
    m_amount.End();
    PrintLine(Translated(task->m_szName));
}

void CConsoleFront::OnDownloadFailed(int code)
{
    PrintLine(DownloadFailedText(code));
}

void CConsoleFront::OnShowError(const std::string& text)
{
    // Where the window shows its box: the worker goes on once it is out.
    std::fprintf(stderr, "%s\n", text.c_str());
}

void CConsoleFront::OnCopyFailed(const CardFailure& failure, const std::string& path)
{
    PrintLine(CopyFailedText(failure, path));
}

void CConsoleFront::OnCheckFailed(const CardFailure& failure, const std::string& path)
{
    PrintLine(CheckFailedText(failure, path));
}

void CConsoleFront::OnDeviceStatus(int status, const std::string& root)
{
    // An empty text means there is nothing to say, and an open progress line is then left as it
    // is.
    if (const std::string text = DeviceStatusText(status, root); !text.empty())
        PrintLine(text);
}

void CConsoleFront::OnFormatDone(long status)
{
    if (status != 0)
        PrintLine(FormatFailedText(static_cast<int>(status)));
}

void CConsoleFront::OnProgressRange(long bound)
{
    // Holds until the next range or run; a bound of 0 switches the plain output to one line per
    // hundred files.
    m_range = bound;
}

void CConsoleFront::OnFilesDone(long count)
{
    ShowProgress(count);
}

void CConsoleFront::OnAmountBegin(const std::string& name, long long total)
{
    StartAmount(name, total);
}

void CConsoleFront::OnAmountProgress(long long done)
{
    ShowAmount(done);
}

void CConsoleFront::OnCopyFlush()
{
    ShowFlush();
}

void CConsoleFront::OnPlainDownload(const std::string& name)
{
    m_plainFiles.push_back(name);
}

void CConsoleFront::OnCardFile(int state, const std::string& path)
{
    ShowCardFile(state, path);
}

void CConsoleFront::OnFlowEnd()
{
    ShowEnd();
    // From here a stop request is no longer asked for, and the loop waits just for the worker.
    m_flowEnded = true;
}
