#pragma once
#include "engine/Task.h"
#include "update/AmountReporter.h"
#include "update/ModeFiles.h"
#include "update/Notifications.h"

#include <optional>
#include <string>

// Compares every copy on the card with its staged source and clears the
// staged files and folders that matched.
class CFileComparisonTask : public CTask {
    DECLARE_RUNTIME_CLASS(CFileComparisonTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    // The first mismatch anywhere ends the whole tree.
    BOOL CheckTree(const std::string& staged, const std::string& device);
    // 1 when the device file matches; the staged file is then deleted.
    BOOL CheckOneFile(const std::string& staged, const std::string& device);

    BOOL m_bCheckOK = FALSE;
    int m_nChecked = 0;

private:
    BOOL CheckModeFiles(const ModeFiles& files);
    bool CheckEntry(const CardEntry& entry, const std::string& staged, const std::string& device);
    // Reports a file that failed the check, and logs why, as the run's card
    // judges it: the card has gone (also when it goes a moment later), a
    // read failed (readError), or, for a file this run wrote and flushed,
    // the card gave back other data than it accepted
    // (FLOW_RESULT_CARD_LOST_DATA).
    void ReportFailure(const std::string& device, int readError);
    // The bytes read back from the card, across all files of the run.
    std::optional<CAmountReporter<CheckAmountNote, CheckBytesNote>> m_bytes;
    long long m_nBytesRead = 0;
    long long m_nBytesTotal = 0;
};
