#pragma once
#include "archive/UnrarObject.h"
#include "engine/Task.h"

// Unpacks the downloaded resource archive into the staging folder's unpack
// folder (out of reach of the downloads and their records); the archive
// stays for the next rebuild.
class CUnRARTask : public CTask {
    DECLARE_RUNTIME_CLASS(CUnRARTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    // 1 when the archive was opened and unpacked to its end and the unpack
    // folder holds the update program and the resource folder, else 0.
    int Unpack();

    CUnrarObject m_unrar;
    int m_bUnpacked = 0;

private:
    bool ClearEarlierUnpack();
    int DistrustArchive(const std::string& archivePath);
    // The unpack folder holds what the run's mode takes from it.
    bool HoldsWhatTheModeTakes(const std::string& staging);
};
