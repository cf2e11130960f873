#include "update/CardCheckTask.h"

#include "blockdev/DriveSource.h"
#include "device/CardMedium.h"
#include "files/FolderListing.h"
#include "platform/StagingFolder.h"
#include "update/AmountReporter.h"
#include "update/ModeFiles.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <filesystem>
#include <sys/stat.h>

IMPLEMENT_RUNTIME_CLASS(CCardCheckTask, CTask)

namespace {

const char* StateWord(int state)
{
    switch (state) {
    case CARD_FILE_CURRENT:
        return "current";
    case CARD_FILE_OUTDATED:
        return "outdated";
    case CARD_FILE_MISSING:
        return "missing";
    default:
        return "damaged";
    }
}

} // namespace

BOOL CCardCheckTask::Run()
{
    CTask::Run();
    Log("Checking the card!");
    Reset();
    CUpdateRunContext& run = RunOf(*this);
    const CDriveSource source = run.Request().driveSource;
    const std::string root = run.GetDeviceRoot();
    // The card's files are read from the medium, not from what memory still
    // holds of them; only clean pages are dropped, and without a password.
    DropCardDeviceCache(
        source, root, [this](const char* line) { Log(line); }, std::string());
    m_bChecked = CheckAll(CurrentSet());
    if (m_bChecked && CardWentDuringTheCheck()) {
        ReportCardGone();
        m_bChecked = FALSE;
    }
    if (m_bChecked)
        run.SetResult(Result());
    ClearUnpacked();
    SelectNext();
    return TRUE;
}

// A card on its way out fails its reads while it still shows: a card is
// called damaged only once it has had its moment to go. An outdated card is
// the check's everyday answer and is told at once (a card pulled at that
// moment is only told to be updated).
bool CCardCheckTask::CardWentDuringTheCheck() const
{
    return RunOf(*this).Card().HasGone(Result() == FLOW_RESULT_CARD_DAMAGED);
}

// The outcome is Succeeded even for a damaged card or a failed check: the finding travels in the
// flow's m_nResult, not in the choice of the next task.
void CCardCheckTask::SelectNext()
{
    m_pNext = NextTaskOf(*this, TaskOutcome::Succeeded);
}

void CCardCheckTask::Reset()
{
    m_nStates = {};
    m_bChecked = FALSE;
}

// With 4096 bytes staged, a differing copy of 0 bytes is damaged and one of 10 bytes is outdated.
// CheckAll handles NotCompared before calling this, as the default branch would blame the card for
// it.
int CCardCheckTask::StateOf(const CopyComparison& comparison)
{
    using Verdict = CopyComparison::Verdict;
    switch (comparison.verdict) {
    case Verdict::Same:
        return CARD_FILE_CURRENT;
    case Verdict::Missing:
        return CARD_FILE_MISSING;
    case Verdict::Different:
        // An empty file where the current one holds data is a copy that never
        // got its data (a card pulled while it was written).
        return comparison.copyLength == 0 && comparison.stagedLength > 0 ? CARD_FILE_DAMAGED : CARD_FILE_OUTDATED;
    default:
        return CARD_FILE_DAMAGED;
    }
}

// The card check's entries, each tree as the files it holds; an entry that
// a card may lack (the firmware image) only when this card has it.
std::vector<CCardCheckTask::CardFile> CCardCheckTask::CurrentSet() const
{
    const CUpdateRunContext& run = RunOf(*this);
    std::vector<CardFile> set;
    for (const CardEntry& entry : FilesOfMode(UPDATE_MODE_CHECK).onCard) {
        if (entry.onlyWhenOnCard && !CardHolds(run.GetDeviceRoot(), entry.card))
            continue;
        const std::string staged = entry.StagedPath(run.GetDataFolder());
        if (entry.isTree)
            AddTree(staged, entry.card, set);
        else
            set.push_back({staged, entry.card});
    }
    return set;
}

// Only files enter the set, so an empty folder adds nothing, and files that exist on the card
// alone are not looked at.
void CCardCheckTask::AddTree(const std::string& stagedFolder, const std::string& cardFolder,
                             std::vector<CardFile>& set) const
{
    for (const FolderEntry& entry : ListFolder(stagedFolder)) {
        const std::string staged = JoinPath(stagedFolder, entry.name);
        const std::string path = cardFolder + "/" + entry.name;
        if (entry.isFolder)
            AddTree(staged, path, set);
        else
            set.push_back({staged, path});
    }
}

long long CCardCheckTask::BytesOnCard(const std::vector<CardFile>& set) const
{
    const std::string root = RunOf(*this).GetDeviceRoot();
    long long bytes = 0;
    for (const CardFile& file : set) {
        struct stat info {};
        if (::lstat((root + file.path).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            bytes += info.st_size;
    }
    return bytes;
}

bool CCardCheckTask::CheckAll(const std::vector<CardFile>& set)
{
    const std::string root = RunOf(*this).GetDeviceRoot();
    CAmountReporter<CheckAmountNote, CheckBytesNote> report(*this, std::string());
    const long long total = BytesOnCard(set);
    long long read = 0;
    report(0, total);
    for (const CardFile& file : set) {
        if (m_bAbort)
            return false;
        const CopyComparison comparison = CompareCopy(file.staged, root + file.path, [&](long long bytes) {
            read += bytes;
            report(read, total);
        });
        if (comparison.verdict == CopyComparison::Verdict::NotCompared) {
            ReportNotCompared(file.staged);
            return false;
        }
        const int state = StateOf(comparison);
        ++m_nStates[static_cast<size_t>(state)];
        Log(("Card file " + std::string(StateWord(state)) + ":" + file.path).c_str());
        Notify(*this, CardFileNote{state, file.path});
    }
    return true;
}

void CCardCheckTask::ReportNotCompared(const std::string& stagedPath)
{
    const std::string staged = ShownPath(stagedPath); // not through the run's folder
    Log(("Staged file cannot be read:" + staged).c_str());
    Notify(*this, CheckFailedNote{{}, staged});
    RunOf(*this).SetResult(FLOW_RESULT_CHECK_FAILED);
}

// The states of the files read after the card went would be wrong: none is
// given as the outcome.
void CCardCheckTask::ReportCardGone()
{
    CUpdateRunContext& run = RunOf(*this);
    const std::string root = run.GetDeviceRoot();
    const CardFailure removed{CardFault::Removed, 0};
    Log(run.Card().FaultLine(removed, "checking the card", root).c_str());
    Notify(*this, CheckFailedNote{removed, root});
    run.SetResult(FLOW_RESULT_CHECK_FAILED);
}

// The worst finding wins: 40 current, 3 outdated and 1 damaged give CARD_DAMAGED, while 2 missing
// and none damaged give CARD_OUTDATED.
int CCardCheckTask::Result() const
{
    if (m_nStates[CARD_FILE_DAMAGED] > 0)
        return FLOW_RESULT_CARD_DAMAGED;
    if (m_nStates[CARD_FILE_OUTDATED] + m_nStates[CARD_FILE_MISSING] > 0)
        return FLOW_RESULT_CARD_OUTDATED;
    return FLOW_RESULT_OK;
}

// The archive they came from stays (with its record): unpacking it again is
// quicker than keeping its tree twice.
void CCardCheckTask::ClearUnpacked() const
{
    (void)RunOf(*this).Staging().RemoveTree(g_strUnpackFolderName);
}
