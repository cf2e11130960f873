#pragma once
#include "engine/Task.h"

// Compares every copy on the card with its staged source.
class CFileComparisonTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileComparisonTask)
public:
    BOOL Run() override;
};
