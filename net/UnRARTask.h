#pragma once
#include "engine/Task.h"

// Unpacks the downloaded resource archive into the staging folder.
class CUnRARTask : public CTask {
    DECLARE_RUNTIME_CLASS(CUnRARTask)
public:
    BOOL Run() override;
};
