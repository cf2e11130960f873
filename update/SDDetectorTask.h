#pragma once
#include "engine/Task.h"

#include <cstdint>
#include <string>

// Confirms that the device volume is there and ready: a removable volume that
// answers a volume query within the wait. When the user picked a volume, only
// that one can become the device (another card must never be written to, let
// alone formatted); with no pick, the first ready removable volume is taken.
// A card that refuses writes (its lock switch), or that is mounted for
// another user, ends the run here, before anything is downloaded or changed.
// The card found becomes the run's card (CUpdateRunContext::OpenCard).
class CSDDetectorTask : public CTask {
    DECLARE_RUNTIME_CLASS(CSDDetectorTask)
public:
    static constexpr DWORD kQueryIntervalMs = 500;

    BOOL Run() override;
    void SelectNext() override;
    // Clears the wait limit too; a run never calls it.
    void Reset() override;
    void DetectDevice();

    // Whole seconds a removable volume may keep failing the query; Run takes
    // it from the flow's request.
    std::uint32_t m_nTimeout = 0;
    BOOL m_bFound = FALSE;
    // Why the card found cannot take writes; empty when it can.
    std::string m_strWriteProtection;
    // Why this user may not use the card found (it is mounted for another
    // user); empty when they may.
    std::string m_strAccessRefusal;

protected:
    // The query, the clock and the pause between queries, replaceable so that
    // a test need not wait in real time.
    virtual bool QueryVolume(const std::string& root);
    virtual std::uint64_t TickCount();
    // Returns early when the task is aborted.
    virtual void Pause(DWORD milliseconds);

private:
    // Queries at once and then every kQueryIntervalMs until more than
    // m_nTimeout whole seconds have passed.
    bool WaitForVolume(const std::string& root);
};
