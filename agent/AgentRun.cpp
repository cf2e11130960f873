#include "agent/AgentRun.h"

#include "engine/Task.h"
#include "update/StatusTexts.h"
#include "update/Translation.h"

namespace {

// How often a check that gives way looks whether a run of the user's wants
// the lock (the run waits for it up to CFileUpdateTaskflow::kGiveWayMs).
constexpr int kClaimLookMs = 100;
// How often the end of a worker that has posted its flow's end is looked for.
constexpr int kEndLookMs = 20;

} // namespace

CAgentRun::CAgentRun(ProgressCall progress, EndCall end)
    : m_progress(std::move(progress)), m_end(std::move(end)), m_flow(new CFileUpdateTaskflow)
{
    m_window = RegisterWindow(
        m_queue, [this](UINT message, WPARAM wParam, LPARAM lParam) { return OnMessage(message, wParam, lParam); });
    m_flow->m_hWnd = m_window;
    QObject::connect(&m_claimWatch, &QTimer::timeout, &m_context, [this] { GiveWayIfClaimed(); });
    QObject::connect(&m_endWatch, &QTimer::timeout, &m_context, [this] { WatchForTheEnd(); });
}

CAgentRun::~CAgentRun()
{
    // Releases a worker that may be waiting on a send to this window; the
    // flow's deleter then stops it.
    UnregisterWindow(m_window);
}

CFileUpdateTaskflow::RunStart CAgentRun::Start(const UpdateRunRequest& request, CFileUpdateTaskflow::RunTurn turn)
{
    const CFileUpdateTaskflow::RunStart start = m_flow->StartRun(request, turn);
    if (start == CFileUpdateTaskflow::RunStart::Started && turn == CFileUpdateTaskflow::RunTurn::GivesWay)
        m_claimWatch.start(kClaimLookMs);
    return start;
}

// A stop ends the chain at the task that runs: the download's transfer, the
// unpack and the comparison each look at their abort flag as they go.
void CAgentRun::GiveWayIfClaimed()
{
    if (m_outcome.gaveWay || !m_flow->IsClaimed())
        return;
    m_outcome.gaveWay = true;
    m_claimWatch.stop();
    m_flow->m_bStop = TRUE;
    if (CTask* task = m_flow->m_pCurrent.load())
        task->Abort();
    // A chain cut short posts no end of its own.
    m_endWatch.start(kEndLookMs);
}

void CAgentRun::WatchForTheEnd()
{
    if (m_flow->IsWorkerRunning())
        return;
    m_endWatch.stop();
    m_claimWatch.stop();
    m_outcome.result = m_flow->GetResult();
    // Last: the owner may delete this run.
    m_end(m_outcome);
}

LRESULT CAgentRun::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    DecodeNotification(message, wParam, lParam, *this);
    return 0;
}

void CAgentRun::OnTaskStage(const CTask* task)
{
    m_stage = Translated(task->m_szName);
    m_amount.End();
    ReportProgress();
}

// Posted by the final task: the worker closes the log and lets go of the
// lock after it.
void CAgentRun::OnFlowEnd()
{
    if (m_flowEnded)
        return;
    m_flowEnded = true;
    m_endWatch.start(kEndLookMs);
}

void CAgentRun::OnDownloadFailed(int code)
{
    m_outcome.statusText = DownloadFailedText(code);
}

void CAgentRun::OnShowError(const std::string& text)
{
    m_outcome.statusText = text;
}

void CAgentRun::OnAmountBegin(const std::string& name, long long total)
{
    m_amount.Begin(name, total);
    ReportProgress();
}

void CAgentRun::OnAmountProgress(long long done)
{
    m_amount.Update(done);
    ReportProgress();
}

void CAgentRun::OnCopyFailed(const CardFailure& failure, const std::string& path)
{
    m_outcome.statusText = CopyFailedText(failure, path);
}

void CAgentRun::OnCheckFailed(const CardFailure& failure, const std::string& path)
{
    m_outcome.statusText = CheckFailedText(failure, path);
}

void CAgentRun::OnCardFile(int state, const std::string& path)
{
    m_outcome.tally.Add(state, path);
}

// Only when the figure moves: a notice updated for every block would keep
// the notification server busy.
void CAgentRun::ReportProgress()
{
    const int percent =
        m_amount.Active() && m_amount.Total() > 0 ? static_cast<int>(m_amount.Done() * 100 / m_amount.Total()) : -1;
    if (percent == m_lastPercent && m_stage == m_lastStage)
        return;
    m_lastPercent = percent;
    m_lastStage = m_stage;
    m_progress(m_stage, percent);
}
