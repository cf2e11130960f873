#pragma once
#include "engine/Task.h"

#include <string>

// Counts the staged resource files for the progress range.
class CFileCounterTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileCounterTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    // Adds every file under the folder, at every depth, to m_nFileCount.
    void CountFiles(const std::string& folder);

    int m_nFileCount = 0;
};
