#pragma once
#include "engine/Task.h"

#include <string>

// Empties the device's resource folder of files, keeping its folders (built,
// never chosen by a chain).
class CDeleteFileTask : public CTask {
    DECLARE_RUNTIME_CLASS(CDeleteFileTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    // Nothing to clear for this task.
    void Prepare();

    // Deletes every file under the folder; files that cannot go are skipped.
    void DeleteFiles(const std::string& folder);
};
