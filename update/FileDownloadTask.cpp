#include "update/FileDownloadTask.h"

#include "engine/FinalTask.h"
#include "files/Paths.h"
#include "net/HttpDownload.h"
#include "update/AmountReporter.h"
#include "update/FileCopier.h"
#include "update/FileUpdateTaskflow.h"
#include "update/UnRARTask.h"

#include <cstdio>
#include <filesystem>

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

    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    char line[512];
    std::snprintf(line, sizeof line, "File is Downloading:mode is %d", flow->m_nMode);
    Log(line);
    Notify(*this, DownloadBeginNote{});

    m_bDownloaded = DownloadAll();
    if (!m_bDownloaded) {
        std::snprintf(line, sizeof line, "Failed to download file,the error code is %d", m_nLastResult);
        Log(line);
        Notify(*this, DownloadFailedNote{m_nLastResult});
        flow->m_nResult = FLOW_RESULT_DOWNLOAD_FAILED;
    }
    Notify(*this, DownloadEndNote{});
    SelectNext();
    return TRUE;
}

void CFileDownloadTask::SelectNext()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    if (!m_bDownloaded)
        m_pNext = flow->FindTask(RUNTIME_CLASS(CFinalTask));
    else if (flow->m_nMode == UPDATE_MODE_REBUILD)
        m_pNext = flow->FindTask(RUNTIME_CLASS(CUnRARTask));
    else
        m_pNext = flow->FindTask(RUNTIME_CLASS(CFileCopier));
}

void CFileDownloadTask::Reset()
{
    m_bDownloaded = FALSE;
    m_nLastResult = 0;
}

void CFileDownloadTask::BuildDownloadList()
{
    ClearDownloadList();
    switch (UpdateFlowOf(*this)->m_nMode) {
    case UPDATE_MODE_POINTS:
        m_vecDownloads.push_back(new DownloadItem(g_strUrlUldb, GetUldbPath(TRUE)));
        m_vecDownloads.push_back(new DownloadItem(g_strUrlUldbNv, GetUldbNvPath(TRUE)));
        break;
    case UPDATE_MODE_FIRMWARE:
        m_vecDownloads.push_back(new DownloadItem(g_strUrlFirmware, GetFirmwarePath()));
        break;
    case UPDATE_MODE_REBUILD:
        m_vecDownloads.push_back(new DownloadItem(g_strUrlUldb, GetUldbPath(TRUE)));
        m_vecDownloads.push_back(new DownloadItem(g_strUrlUldbNv, GetUldbNvPath(TRUE)));
        m_vecDownloads.push_back(new DownloadItem(g_strUrlArchive, GetArchivePath()));
        break;
    default:
        break;
    }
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
    EnsureFolder(GetUpdateDataFolder());
    for (const DownloadItem* item : m_vecDownloads) {
        // The file is announced once its length is known: a server that sends
        // none fails the download before.
        const DownloadProgress progress = CAmountReporter<DownloadFileNote, DownloadProgressNote>(
            *this, std::filesystem::path(item->strLocalPath).filename().string());
        m_nLastResult = DownloadFile(item->strUrl, item->strLocalPath, &m_bAbort, progress);
        if (m_nLastResult != 200 && m_nLastResult != 201)
            return 0;
    }
    return 1;
}
