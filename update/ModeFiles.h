#pragma once
// What each mode moves, in one table: the files it fetches from the download
// server into the staging folder, where the copy sorts them there first (the
// point data into SCDB/), and the files and trees that then go from the
// staging folder onto the card, in order. The check after the copy compares
// the same entries and clears each staged file that matched; the card check
// compares its mode's entries and writes nothing. The downloaded files are
// named by the last segments of their server paths, written only in the
// table; the folder names are those of files/Paths.h. Each task reads its
// part for its run's staging folder and card root.
#include "files/TreeTally.h"

#include <functional>
#include <string>
#include <vector>

// A file on the download server.
struct ServerFile {
    const char* scheme; // "http" or "https"
    const char* path;   // from the server's root
};

// A file that a mode fetches into the staging folder.
struct ModeDownload {
    ServerFile server;
    // The folder of the staging folder that the copy moves the download into
    // before that folder goes onto the card under the same name; empty: the
    // download stays where it landed.
    std::string sortedInto;
    // Fetched only for a card that already holds it (the card check's
    // firmware image: a card has one only when the firmware mode put it there).
    bool onlyWhenOnCard = false;

    // The last segment of the server path: the staged file's name.
    std::string FileName() const;
    std::string Url(const std::string& host) const;
    // Where it lands: the staging folder followed by its name.
    std::string StagedPath(const std::string& stagingFolder) const;
    // Where the copy moves it; empty when it is not moved.
    std::string SortedPath(const std::string& stagingFolder) const;
    // Its path on the card, from the card's root.
    std::string CardPath() const;
};

// The folder that a staged path starts from.
enum class StagedIn {
    StagingFolder, // the downloads, and the point data sorted among them
    UnpackFolder,  // the resource archive's content: UpdateData/Unpacked/
};

// A file or a whole folder tree that goes onto the card (and is compared
// with the card's copy), or that the card check compares.
struct CardEntry {
    StagedIn stagedIn = StagedIn::StagingFolder;
    std::string staged; // from its staging root
    std::string card;   // from the card's root
    bool isTree = false;
    // Compared only where the card holds it.
    bool onlyWhenOnCard = false;

    std::string StagedPath(const std::string& stagingFolder) const;
    std::string CardPath(const std::string& cardRoot) const;
};

struct ModeFiles {
    std::vector<ModeDownload> downloads; // in download order
    std::vector<CardEntry> onCard;       // in copy and comparison order
};

// The table of a mode (UPDATE_MODE_*); empty for a mode it does not know.
const ModeFiles& FilesOfMode(int mode);
// Calls step with each entry, its staged path and its path on the card, in
// order, until a step fails: true when every step succeeded, false for no
// entry at all (a mode that moves nothing has not done its part).
using CardEntryStep = std::function<bool(const CardEntry& entry, const std::string& staged, const std::string& card)>;
bool WalkCardEntries(const ModeFiles& files, const std::string& stagingFolder, const std::string& cardRoot,
                     const CardEntryStep& step);
// The resource archive that the unpack reads, a download of the modes that
// take files from the unpack folder.
const ModeDownload& ResourceArchive();
// The staging folder's folder for the unpacked archive, ending with '/'.
std::string UnpackFolderOf(const std::string& stagingFolder);
// The files and bytes of the mode's entries as they are staged now: once the
// point data is sorted, what the copy writes and the check reads back.
TreeTally TallyStaged(const ModeFiles& files, const std::string& stagingFolder);
// The names at a card's root that some mode writes: what makes a card the
// detector's.
std::vector<std::string> CardRootNames();
// Whether the card has an entry of any kind at the path (from its root).
bool CardHolds(const std::string& cardRoot, const std::string& cardPath);
