#pragma once
// One run of the update flow for the agent: the card check, which gives way
// to a run the user starts, or the points update the user asked for from a
// notification. It takes the flow's notifications on the agent's thread,
// keeps what the agent shows of them and tells its owner once the worker has
// ended (and so let go of the lock).
#include "agent/AgentQueue.h"
#include "update/CardCheckTally.h"
#include "update/FileUpdateTaskflow.h"
#include "update/NotificationDecoder.h"
#include "update/ProgressReadout.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class CAgentRun : private NotificationHandler {
public:
    struct Outcome {
        int result = FLOW_RESULT_OK;
        CardCheckTally tally;
        // The last error text the run showed (a failed download, copy, check).
        std::string statusText;
        // The check stopped for a run of the user's.
        bool gaveWay = false;
    };
    // The stage's name and how far its amount has come (-1: unknown).
    using ProgressCall = std::function<void(const std::string& stage, int percent)>;
    using EndCall = std::function<void(const Outcome& outcome)>;

    CAgentRun(ProgressCall progress, EndCall end);
    ~CAgentRun() override;
    CAgentRun(const CAgentRun&) = delete;
    CAgentRun& operator=(const CAgentRun&) = delete;

    // A run that does not start calls nothing.
    CFileUpdateTaskflow::RunStart Start(const UpdateRunRequest& request, CFileUpdateTaskflow::RunTurn turn);

private:
    void WatchForTheEnd();
    void GiveWayIfClaimed();
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnTaskStage(const CTask* task) override;
    void OnFlowEnd() override;
    void OnDownloadFailed(int code) override;
    void OnShowError(const std::string& text) override;
    void OnAmountBegin(const std::string& name, long long total) override;
    void OnAmountProgress(long long done) override;
    void OnCopyFailed(const CardFailure& failure, const std::string& path) override;
    void OnCheckFailed(const CardFailure& failure, const std::string& path) override;
    void OnCardFile(int state, const std::string& path) override;
    void ReportProgress();

    ProgressCall m_progress;
    EndCall m_end;
    QObject m_context;
    CAgentQueue m_queue{&m_context};
    HWND m_window = nullptr;
    std::unique_ptr<CFileUpdateTaskflow, CTaskFlowDeleter> m_flow;
    QTimer m_claimWatch;
    QTimer m_endWatch;
    bool m_flowEnded = false;
    std::string m_stage;
    CProgressReadout m_amount;
    int m_lastPercent = -2;
    std::string m_lastStage;
    Outcome m_outcome;
};
