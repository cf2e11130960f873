#pragma once
#include "engine/Task.h"

// Copies the staged files of the mode onto the device volume.
class CFileCopier : public CTask {
    DECLARE_RUNTIME_CLASS(CFileCopier)
public:
    BOOL Run() override;
};
