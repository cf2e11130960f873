#include "update/FileDownloadTask.h"

#include "files/Paths.h"
#include "net/HttpDownload.h"
#include "net/HttpsFirst.h"
#include "platform/ErrorName.h"
#include "platform/StagingFolder.h"
#include "update/AmountReporter.h"
#include "update/ModeFiles.h"
#include "update/RecordedCardCopy.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <cstdio>
#include <filesystem>
#include <string>

IMPLEMENT_RUNTIME_CLASS(CFileDownloadTask, CTask)

CFileDownloadTask::~CFileDownloadTask()
{
    ClearDownloadList();
}

BOOL CFileDownloadTask::Run()
{
    CTask::Run();
    Reset();
    BuildDownloadList();

    CUpdateRunContext& run = RunOf(*this);
    char line[512];
    std::snprintf(line, sizeof line, "File is Downloading:mode is %d", run.GetMode());
    Log(line);
    Notify(*this, DownloadBeginNote{});

    m_bDownloaded = DownloadAll();
    if (!m_bDownloaded) {
        std::snprintf(line, sizeof line, "Failed to download file,the error code is %d", m_nLastResult);
        Log(line);
        Notify(*this, DownloadFailedNote{m_nLastResult});
        run.SetResult(FLOW_RESULT_DOWNLOAD_FAILED);
    }
    Notify(*this, DownloadEndNote{});
    SelectNext();
    return TRUE;
}

void CFileDownloadTask::SelectNext()
{
    m_pNext = NextTaskOf(*this, m_bDownloaded ? TaskOutcome::Succeeded : TaskOutcome::Failed);
}

void CFileDownloadTask::Reset()
{
    m_bDownloaded = FALSE;
    m_nLastResult = 0;
}

void CFileDownloadTask::BuildDownloadList()
{
    ClearDownloadList();
    const CUpdateRunContext& run = RunOf(*this);
    for (const ModeDownload& download : FilesOfMode(run.GetMode()).downloads) {
        if (download.onlyWhenOnCard && !CardHolds(run.GetDeviceRoot(), download.CardPath()))
            continue;
        // Only the check may take the card's copy as what is kept: the other
        // modes replace the card's files anyway.
        const std::string cardPath =
            run.GetMode() == UPDATE_MODE_CHECK ? run.GetDeviceRoot() + download.CardPath() : std::string();
        m_vecDownloads.push_back(new DownloadItem(download.Url(run.Request().downloadHost),
                                                  download.StagedPath(run.GetDataFolder()),
                                                  download.SortedPath(run.GetDataFolder()), cardPath));
    }
}

// The front end shows it and answers once it has been seen; without one it
// goes to standard error.
void CFileDownloadTask::ShowError(const std::string& text) const
{
    if (CanNotify())
        Notify(*this, ShowErrorNote{0, text});
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void CFileDownloadTask::ClearDownloadList()
{
    while (!m_vecDownloads.empty()) {
        delete m_vecDownloads.back();
        m_vecDownloads.pop_back();
    }
}

int CFileDownloadTask::DownloadAll()
{
    EnsureFolder(RunOf(*this).GetDataFolder());
    for (const DownloadItem* item : m_vecDownloads) {
        TakeBackSortedCopy(*item);
        const std::string name = std::filesystem::path(item->strLocalPath).filename().string();
        if (!item->strCardPath.empty() && TakeCardCopyAsKept(item->strCardPath, item->strLocalPath, item->strUrl))
            Log(("Card's copy is the kept file:" + name).c_str());
        // The file is announced once its length is known: a server that sends
        // none fails the download before.
        const DownloadProgress progress = CAmountReporter<DownloadFileNote, DownloadProgressNote>(*this, name);
        DownloadOutcome outcome;
        const UpdateRunRequest& request = RunOf(*this).Request();
        m_nLastResult = DownloadHttpsFirst(
            item->strUrl, item->strLocalPath, &m_bAbort, progress, &outcome,
            [this](const std::string& text) { ShowError(text); }, request.stallSeconds, request.downloadCeiling);
        LogOutcome(name, outcome);
        LogScheme(name, outcome);
        if (m_nLastResult != 200 && m_nLastResult != 201) {
            LogRefusal(*item, outcome);
            LogFailedRoute(name, outcome);
            return 0;
        }
    }
    return 1;
}

// The copier moves each point-data file into the staging folder's SCDB/ and
// the check deletes it there once it is on the card. After a failed copy or
// check it is still there: put back where it was downloaded, beside its
// record, it is asked about instead of fetched again.
void CFileDownloadTask::TakeBackSortedCopy(const DownloadItem& item)
{
    if (item.strSortedPath.empty() || PathExists(item.strLocalPath) || !PathExists(item.strSortedPath))
        return;
    (void)::rename(item.strSortedPath.c_str(), item.strLocalPath.c_str());
}

// The refusals that are this program's or the local disk's, not the
// server's or the line's.
void CFileDownloadTask::LogRefusal(const DownloadItem& item, const DownloadOutcome& outcome)
{
    const std::filesystem::path local(item.strLocalPath);
    const std::string name = local.filename().string();
    const std::string needed = std::to_string(outcome.neededBytes);
    switch (outcome.end.kind) {
    case DownloadEnd::Kind::TooLarge:
    {
        // libcurl refuses a Content-Length over it without telling the length.
        const std::string length = outcome.neededBytes >= 0 ? " (" + needed + " bytes)" : "";
        Log(("Download is larger than the ceiling of " + std::to_string(RunOf(*this).Request().downloadCeiling) +
             " bytes" + length + ", nothing of it kept:" + name)
                .c_str());
        break;
    }
    case DownloadEnd::Kind::NoSpace:
        Log(("Not enough free space for the download in " + ShownPath(local.parent_path().string()) + "/ (" + needed +
             " bytes needed, " + std::to_string(outcome.freeBytes) + " free):" + name)
                .c_str());
        break;
    case DownloadEnd::Kind::LocalFileFailed:
        Log(("Local file could not be written:" + ShownPath(item.strLocalPath) + " (" + ErrorName(outcome.end.error) +
             ")")
                .c_str());
        break;
    default:
        break;
    }
}

// Which way the failure went, where the user's settings name a proxy for it:
// the last of the routes they list, each tried in turn.
void CFileDownloadTask::LogFailedRoute(const std::string& name, const DownloadOutcome& outcome)
{
    if (outcome.proxy.empty() && outcome.routesTried <= 1)
        return;
    const std::string way = outcome.proxy.empty() ? "without a proxy" : "through the proxy " + outcome.proxy;
    Log(("Download failed " + way + " (the last of " + std::to_string(outcome.routesTried) + " ways tried):" + name)
            .c_str());
}

// Which scheme brought each file, and why not HTTPS where it did not; the
// front ends say a word of the files that came over plain HTTP.
void CFileDownloadTask::LogScheme(const std::string& name, const DownloadOutcome& outcome)
{
    const std::string proxy = outcome.proxy.empty() ? "" : " through the proxy " + outcome.proxy;
    if (outcome.plainRefused) {
        Log(("HTTPS failed for " + name + " on a host that has served it or other files over HTTPS: not asked for " +
             "over plain HTTP")
                .c_str());
        return;
    }
    if (outcome.end.kind != DownloadEnd::Kind::Complete)
        return;
    if (outcome.scheme == "https") {
        Log((name + " downloaded over HTTPS" + proxy).c_str());
        return;
    }
    Log((name + " downloaded over plain HTTP: the server offers no HTTPS for it (" + outcome.httpsMiss + ")" + proxy)
            .c_str());
    Notify(*this, DownloadPlainNote{0, name});
}

void CFileDownloadTask::LogOutcome(const std::string& name, const DownloadOutcome& outcome)
{
    if (outcome.keptDistrusted)
        Log(("Kept file does not match its record, downloading it whole:" + name).c_str());
    if (outcome.startedOver)
        Log(("Kept part does not fit the server's answer, downloading it whole:" + name).c_str());
    if (outcome.way == DownloadOutcome::Way::Unchanged) {
        Log(("Kept file is current:" + name).c_str());
    } else if (outcome.way == DownloadOutcome::Way::Resumed) {
        Log(("Download resumed at " + std::to_string(outcome.resumedAt) + ":" + name).c_str());
    }
}
