#pragma once
#include "engine/Task.h"

// Confirms that the device volume the user picked is there and ready.
class CSDDetectorTask : public CTask {
    DECLARE_RUNTIME_CLASS(CSDDetectorTask)
public:
    BOOL Run() override;
};
