#pragma once
// What a card holds, looked at before a rebuild formats it: whatever is on it
// besides the detector's own data (a camera's photos, a phone's files, the
// wrong card altogether) would be lost without a word, so the user is asked
// and told what.
#include "blockdev/DriveSource.h"
#include "files/TreeTally.h"

#include <string>
#include <vector>

struct CardSurvey {
    std::string root;
    std::string label;                // empty: none
    unsigned long long sizeBytes = 0; // the volume's size, 0 when unknown
    // UpdateDB.exe, RO_RES/, SCDB/ or KRM51app.bin at the card's root (in
    // any case: FAT ignores it): what the modes write.
    bool holdsDetectorData = false;
    // Anything at the root besides the detector's data, what file systems
    // and desktops put on every card they see (System Volume Information,
    // .Trash-1000, lost+found, ...) and the volume label's entry, which
    // fusefat lists as an empty file.
    bool holdsOtherFiles = false;
    // Those entries by name, in the folder's order, a folder's with a '/'
    // after it: what the question names.
    std::vector<std::string> otherNames;
    // Every file a format would lose that is not the detector's, at every
    // depth (what the desktops left counted too, once there is anything else).
    TreeTally tally;

    // The user is asked before this card is formatted.
    bool NeedsQuestion() const { return holdsOtherFiles; }
};

// Looks at the card at root: its top folder, and when that holds anything
// that is not the detector's, its label, its size and every file of those
// entries (the detector's own trees are not walked). Reads only.
CardSurvey SurveyCard(const CDriveSource& source, const std::string& root);
