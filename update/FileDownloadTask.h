#pragma once
#include "engine/Task.h"
#include "net/HttpDownload.h"

#include <string>
#include <vector>

// One file to fetch: where from, where to, where the copier may have
// moved an earlier download of it (empty when it moves none), and the card's
// copy that may stand in for a kept file the check asks about (empty: none).
struct DownloadItem {
    DownloadItem(const std::string& url, const std::string& localPath, const std::string& sortedPath = {},
                 const std::string& cardPath = {})
        : strUrl(url), strLocalPath(localPath), strSortedPath(sortedPath), strCardPath(cardPath)
    {
    }

    std::string strUrl;
    std::string strLocalPath;
    std::string strSortedPath;
    std::string strCardPath;
};

// Downloads the files of the mode into the staging folder.
class CFileDownloadTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileDownloadTask)
public:
    ~CFileDownloadTask() override;

    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    void BuildDownloadList();
    void ClearDownloadList();
    // 1 when every item arrived, 0 at the first failure (the rest is skipped).
    int DownloadAll();

    std::vector<DownloadItem*> m_vecDownloads;
    BOOL m_bDownloaded = FALSE;
    int m_nLastResult = 0;

private:
    void TakeBackSortedCopy(const DownloadItem& item);
    void LogOutcome(const std::string& name, const DownloadOutcome& outcome);
    void LogRefusal(const DownloadItem& item, const DownloadOutcome& outcome);
    void LogFailedRoute(const std::string& name, const DownloadOutcome& outcome);
    void LogScheme(const std::string& name, const DownloadOutcome& outcome);
    // A transport failure's text, shown to the user before the task goes on.
    void ShowError(const std::string& text) const;
};
