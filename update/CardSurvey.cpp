#include "update/CardSurvey.h"

#include "device/VolumeLabel.h"
#include "files/FolderListing.h"
#include "update/ModeFiles.h"

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsDetectorEntry(const std::string& name)
{
    static const std::vector<std::string> ours = CardRootNames();
    return std::any_of(ours.begin(), ours.end(), [&name](const std::string& one) { return SameName(name, one); });
}

// What file systems and desktops leave on any card they are shown: no file of
// the user's. Windows: its volume information and recycle bins, its
// thumbnail caches; macOS: its index, event log, trash, caches and the
// AppleDouble files (._NAME) beside each file it wrote; Linux desktops:
// their trash folders (.Trash-UID); fsck: lost+found (fsck.fat itself
// leaves recovered chains as FSCK0000.REC, which may be the user's data).
bool IsDesktopLeftover(const std::string& name)
{
    for (const char* leftover :
         {"System Volume Information", "$RECYCLE.BIN", "RECYCLER", "Thumbs.db", ".Spotlight-V100", ".fseventsd",
          ".Trashes", ".TemporaryItems", ".metadata_never_index", ".DS_Store", "lost+found"}) {
        if (SameName(name, leftover))
            return true;
    }
    return name.starts_with(".Trash-") || name.starts_with("._");
}

// fusefat lists the volume label's folder entry as an empty file of that name.
bool IsLabelEntry(const std::string& root, const FolderEntry& entry, const std::string& label)
{
    struct stat info {};
    return !label.empty() && !entry.isFolder && SameName(entry.name, label) &&
           ::lstat((root + "/" + entry.name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

} // namespace

CardSurvey SurveyCard(const CDriveSource& source, const std::string& root)
{
    CardSurvey survey;
    survey.root = root;
    const std::vector<FolderEntry> entries = ListFolder(root);
    bool labelRead = false;
    for (const FolderEntry& entry : entries) {
        if (IsDetectorEntry(entry.name)) {
            survey.holdsDetectorData = true;
            continue; // the detector's own trees are not walked
        }
        if (IsDesktopLeftover(entry.name))
            continue;
        // Read once something may be the user's: a card of the detector's alone needs no label.
        if (!std::exchange(labelRead, true))
            survey.label = VolumeLabelOf(source, root);
        if (IsLabelEntry(root, entry, survey.label))
            continue;
        survey.holdsOtherFiles = true;
        survey.otherNames.push_back(entry.isFolder ? entry.name + "/" : entry.name);
        survey.tally += TallyTree(JoinPath(root, entry.name));
    }
    // What the format loses: the leftovers too, once there is anything else.
    for (const FolderEntry& entry : entries) {
        if (survey.holdsOtherFiles && IsDesktopLeftover(entry.name))
            survey.tally += TallyTree(JoinPath(root, entry.name));
    }
    if (survey.holdsOtherFiles)
        survey.sizeBytes = source.VolumeBytes(root);
    return survey;
}
