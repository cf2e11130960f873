#pragma once
#include "engine/Task.h"

// Downloads the files of the mode into the staging folder.
class CFileDownloadTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileDownloadTask)
public:
    BOOL Run() override;
};
