#pragma once
#include "engine/Task.h"

// Quick-formats the device volume as FAT32 (rebuild mode).
class CDiskFormatTask : public CTask {
    DECLARE_RUNTIME_CLASS(CDiskFormatTask)
public:
    BOOL Run() override;
};
