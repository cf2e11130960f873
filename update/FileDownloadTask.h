#pragma once
#include "engine/Task.h"

#include <string>
#include <vector>

// One file to fetch: where from, where to.
struct DownloadItem {
    DownloadItem(const std::string& url, const std::string& localPath) : strUrl(url), strLocalPath(localPath) {}

    std::string strUrl;
    std::string strLocalPath;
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
};
