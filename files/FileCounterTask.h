#pragma once
#include "engine/Task.h"

// Counts the staged resource files for the progress range.
class CFileCounterTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileCounterTask)
public:
    BOOL Run() override;
};
