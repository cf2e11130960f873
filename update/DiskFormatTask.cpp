#include "update/DiskFormatTask.h"

#include "blockdev/DriveSource.h"
#include "update/CardSurvey.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <cstdio>

IMPLEMENT_RUNTIME_CLASS(CDiskFormatTask, CTask)

void CDiskFormatTask::Prepare()
{
    m_nFormatStatus = 0;
    m_formatter.m_log = [this](const char* line) { Log(line); };
}

BOOL CDiskFormatTask::Run()
{
    CTask::Run();
    Log("Disk is formating!");
    Prepare();
    CUpdateRunContext& run = RunOf(*this);
    const std::string root = run.GetDeviceRoot();
    m_formatter.m_driveSource = run.Request().driveSource;
    m_formatter.m_detectedCard = run.Card().Identity();
    m_formatter.m_strElevationProgram = run.Request().elevationCommand;
    if (!MayFormat(run, root)) {
        RefuseFormat(run);
        return 0;
    }
    const VolumeFormatOutcome outcome = m_formatter.FormatVolume(root);
    m_nFormatStatus = outcome.status;
    if (m_nFormatStatus != 0) {
        run.SetResult(ResultOfFailedFormat(outcome));
        char line[256];
        if (m_nFormatStatus == FORMAT_ERROR_NOT_AUTHORIZED)
            std::snprintf(line, sizeof line, "Authorization refused, nothing was formatted");
        else
            std::snprintf(line, sizeof line, "Failed to format the disk, the error code is %d", outcome.status);
        Log(line);
        if (outcome.LeftUnmounted())
            Log("The card is not mounted any more: it must be taken out and inserted again");
    }
    FollowTheCard(run, outcome);
    Notify(*this, FormatDoneNote{m_nFormatStatus});
    SelectNext();
    return 0;
}

// The question before the run was about the card as it was then: a card
// swapped or filled since, whose files nobody agreed to lose, is left alone.
bool CDiskFormatTask::MayFormat(const CUpdateRunContext& run, const std::string& root)
{
    if (run.Request().foreignCardConfirmed || !SurveyCard(run.Request().driveSource, root).NeedsQuestion())
        return true;
    Log(("The card holds files that are not the detector's, not confirmed to be formatted:" + root).c_str());
    return false;
}

// Nothing was asked of the formatter: the card stays as it is, where it is.
void CDiskFormatTask::RefuseFormat(CUpdateRunContext& run)
{
    m_nFormatStatus = FORMAT_STATUS_NOT_CONFIRMED;
    run.SetResult(FLOW_RESULT_FORMAT_FAILED);
    char line[256];
    std::snprintf(line, sizeof line, "Failed to format the disk, the error code is %d", m_nFormatStatus);
    Log(line);
    Notify(*this, FormatDoneNote{m_nFormatStatus});
    SelectNext();
}

int CDiskFormatTask::ResultOfFailedFormat(const VolumeFormatOutcome& outcome) const
{
    if (outcome.LeftUnmounted())
        return FLOW_RESULT_CARD_NOT_MOUNTED;
    // The helper's probe found that the card loses what is written to it:
    // another try with the same card would end the same way.
    if (m_nFormatStatus == FORMAT_ERROR_CARD_LOSES_DATA)
        return FLOW_RESULT_CARD_LOST_DATA;
    // Not a format that failed: the user (or the administrator asked) said no.
    if (m_nFormatStatus == FORMAT_ERROR_NOT_AUTHORIZED)
        return FLOW_RESULT_NOT_AUTHORIZED;
    return FLOW_RESULT_FORMAT_FAILED;
}

void CDiskFormatTask::FollowTheCard(CUpdateRunContext& run, const VolumeFormatOutcome& outcome)
{
    if (outcome.LeftUnmounted())
        return;
    // A card the desktop mounts again lands where the desktop puts a card
    // without a label: the copy goes there. Where it stays, its new file
    // system is what the run's card is now.
    if (outcome.root != run.GetDeviceRoot())
        Log(("The card is mounted at:" + outcome.root).c_str());
    run.MoveDeviceRoot(outcome.root);
}

void CDiskFormatTask::SelectNext()
{
    if (m_pFlow == nullptr)
        return;
    m_pNext = NextTaskOf(*this, m_nFormatStatus != 0 ? TaskOutcome::Failed : TaskOutcome::Succeeded);
}
