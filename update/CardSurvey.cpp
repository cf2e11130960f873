#include "update/CardSurvey.h"

#include "device/VolumeLabel.h"
#include "files/FolderListing.h"
#include "files/Paths.h"

#include <strings.h>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsDetectorEntry(const std::string& name)
{
    for (const std::string& ours : {g_strUpdateExe, g_strResFolder, g_strScdbFolder, GetFirmwareFileName()}) {
        if (SameName(name, ours))
            return true;
    }
    return false;
}

// What Windows, macOS and Linux desktops leave on any card they are shown:
// no file of the user's.
bool IsDesktopLeftover(const std::string& name)
{
    for (const char* leftover : {"System Volume Information", ".Spotlight-V100", ".fseventsd", ".Trashes",
                                 ".TemporaryItems", ".metadata_never_index"}) {
        if (SameName(name, leftover))
            return true;
    }
    return name.starts_with(".Trash-") || name.starts_with("._");
}

} // namespace

CardSurvey SurveyCard(const CDriveSource& source, const std::string& root)
{
    CardSurvey survey;
    survey.root = root;
    for (const FolderEntry& entry : ListFolder(root)) {
        if (IsDetectorEntry(entry.name))
            survey.holdsDetectorData = true;
        else if (!IsDesktopLeftover(entry.name))
            survey.holdsOtherFiles = true;
    }
    if (!survey.NeedsQuestion())
        return survey;
    survey.tally = TallyTree(root);
    survey.label = VolumeLabelOf(source, root);
    survey.sizeBytes = source.VolumeBytes(root);
    return survey;
}
