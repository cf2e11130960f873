#pragma once
// What a card holds, looked at before a rebuild formats it: a card that
// holds none of the detector's data but other files may be the wrong card
// (a camera's, a phone's), and its files would be lost without a word.
#include "blockdev/DriveSource.h"
#include "files/TreeTally.h"

#include <string>

struct CardSurvey {
    std::string root;
    std::string label;                // empty: none
    unsigned long long sizeBytes = 0; // the volume's size, 0 when unknown
    // UpdateDB.exe, RO_RES/, SCDB/ or KRM51app.bin at the card's root (in
    // any case: FAT ignores it).
    bool holdsDetectorData = false;
    // Anything at the root besides what desktops put on every card they see
    // (System Volume Information, .Trash-1000, .Spotlight-V100, ...) and the
    // volume label's entry, which fusefat lists as an empty file.
    bool holdsOtherFiles = false;
    // Every file on the card at every depth: what a format would lose.
    TreeTally tally;

    // The user is asked before this card is formatted.
    bool NeedsQuestion() const { return holdsOtherFiles && !holdsDetectorData; }
};

// Looks at the card at root: its top folder, and when that holds none of the
// detector's data, its label, and when it also holds other files, every
// file on it and its size (a card of the detector's is not walked). Reads
// only.
CardSurvey SurveyCard(const CDriveSource& source, const std::string& root);
