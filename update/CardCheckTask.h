#pragma once
#include "engine/Task.h"
#include "files/FileComparison.h"

#include <array>
#include <string>
#include <vector>

// The card check's own task: compares every file of the server's current set
// (downloaded or found current, and unpacked, by the tasks before it) with
// the card's file of the same path, reading every byte on the card and
// writing nothing there, and reports each file as current, outdated,
// missing or damaged (CARD_FILE_*). The unpacked files go afterwards; the
// downloads stay for the next run.
class CCardCheckTask : public CTask {
    DECLARE_RUNTIME_CLASS(CCardCheckTask)
public:
    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    // The state of a card's file from its comparison with the current file.
    static int StateOf(const CopyComparison& comparison);

    // Files in each CARD_FILE_* state after a run.
    std::array<int, 4> m_nStates{};
    // Every file got its state (no abort, no staged file unreadable, the
    // card still there at the end).
    BOOL m_bChecked = FALSE;

private:
    // A file of the current set: where it is staged, its path on the card.
    struct CardFile {
        std::string staged;
        std::string path;
    };
    std::vector<CardFile> CurrentSet() const;
    void AddTree(const std::string& stagedFolder, const std::string& cardFolder, std::vector<CardFile>& set) const;
    long long BytesOnCard(const std::vector<CardFile>& set) const;
    bool CheckAll(const std::vector<CardFile>& set);
    void ReportNotCompared(const std::string& staged);
    bool CardWentDuringTheCheck() const;
    void ReportCardGone();
    int Result() const;
    void ClearUnpacked() const;
};
