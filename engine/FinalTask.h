#pragma once
#include "engine/Task.h"

// Ends every chain: marks the flow finished and tells the window.
class CFinalTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFinalTask)
public:
    BOOL Run() override;
};
