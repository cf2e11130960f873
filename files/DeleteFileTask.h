#pragma once
#include "engine/Task.h"

// Empties the device's resource folder (built, never chosen by a chain).
class CDeleteFileTask : public CTask {
    DECLARE_RUNTIME_CLASS(CDeleteFileTask)
public:
    BOOL Run() override;
};
