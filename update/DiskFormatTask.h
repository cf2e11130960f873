#pragma once
#include "device/VolumeFormatter.h"
#include "engine/Task.h"

#include <string>

class CUpdateRunContext;

// Quick-formats the device volume as FAT32 (rebuild mode). Any failure, a
// refusal included, ends the chain: the card is never copied onto after it.
class CDiskFormatTask : public CTask {
    DECLARE_RUNTIME_CLASS(CDiskFormatTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    // Starts a run afresh and lets the formatter's lines reach this flow's log.
    virtual void Prepare();

    // 0 when formatted; else FORMAT_PROGRAM_FAILED or a FORMAT_ERROR_* code
    // (helper/FormatProtocol.h).
    // A card left unmounted ends the run with FLOW_RESULT_CARD_NOT_MOUNTED,
    // one the helper's capacity probe refused with FLOW_RESULT_CARD_LOST_DATA,
    // a refused authentication with FLOW_RESULT_NOT_AUTHORIZED.
    int m_nFormatStatus = 0;
    CVolumeFormatter m_formatter;

private:
    // False (logged) for a card whose files would be lost unasked.
    bool MayFormat(const CUpdateRunContext& run, const std::string& root);
    void RefuseFormat(CUpdateRunContext& run);
    // The flow's result for the failed format of this run.
    int ResultOfFailedFormat(const VolumeFormatOutcome& outcome) const;
    // The run's card follows the card where the format mounted it again.
    void FollowTheCard(CUpdateRunContext& run, const VolumeFormatOutcome& outcome);
};
