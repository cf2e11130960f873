#pragma once
// Quick-formats the volume mounted at a device root as FAT32 and mounts it
// again.
//
// A card that the desktop's disk service mounted (see UDisksCard.h) is
// unmounted and mounted again through the service, as the user: it comes
// back where the desktop expects it, which for a card whose new file system
// has no label is a new place (the outcome's root). The service formats it too when
// mkfs.fat's own choices for the card's size are the cluster size the table
// asks for (checked on the result); otherwise the helper formats the
// unmounted device.
//
// Any other mount (fstab, by hand, a FUSE driver) is left to the helper
// fenrow-format (see helper/FormatHelperMain.cpp), which unmounts it, formats
// it and mounts it again at the same place; what its exit statuses stand for
// is helper/FormatProtocol.h.
//
// The helper needs root: it is run directly when this program is root, else
// through the elevation command (pkexec). Its lines go to the log as they
// are; besides them:
//   "FormatHelper..Error"          the helper could not be run, was killed, or
//                                  ended with a status that is none of its own
//   "Authorization..Error"         the elevation was refused or cancelled
//   "FormatHelper..Device <dev>"   the helper formats a card the service unmounted
//   "FormatHelper..Unsafe <path>: <why>"  the helper is not root's alone (its
//                                  file or a folder above it): not run, nothing
//                                  unmounted
//   "NotTheCard..Error <root>: <why>"  the disk at the root is not the card
//                                  detected: the helper is not run
//   "FormatThroughUDisks..OK"      the service formatted it as the table asks
//   "FormatThroughUDisks..Mismatch <bytes>"  its clusters were not the table's:
//                                  the helper formats the card again
//   "UDisksDevice..Error <dev>: <why>"  the service's volume at the root is not
//                                  the card detected (another device or disk
//                                  sequence number), or not removable by the
//                                  helper's rule: nothing is formatted
//   "UDisksUnmount..Error <why>", "UDisksFormat..Error <why>",
//   "UDisksMount..Error <why>"     a call to the service failed
#include "blockdev/DriveSource.h"
#include "device/CardIdentity.h"
#include "helper/FormatProtocol.h"
#include "platform/Types.h"

class UDisksCard;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The program that runs the helper as root for a user: FENROW_ELEVATION_COMMAND
// when set (tests point it at a stand-in), else /usr/bin/pkexec. Read when a
// run's request is made; the formatter is handed what the run carries.
inline constexpr const char* kDefaultElevationProgram = "/usr/bin/pkexec";
std::string ElevationProgram();

// How a format went and where it left the card.
struct VolumeFormatOutcome {
    // 0 when mkfs.fat succeeded and the volume is mounted again,
    // FORMAT_PROGRAM_FAILED when mkfs.fat (or the service's format) failed,
    // else the FORMAT_ERROR_* of the failing step (FormatProtocol.h).
    int status = 0;
    // Where the card is mounted now: where it was, or where the desktop
    // mounted it again; empty when the format left it unmounted (blank, or
    // as it was), and the user has to take it out and insert it again.
    std::string root;

    bool LeftUnmounted() const { return root.empty(); }
};

class CVolumeFormatter {
public:
    CVolumeFormatter();

    // Formats the volume mounted at root (which becomes m_strVolume); m_hr
    // keeps the outcome's status.
    VolumeFormatOutcome FormatVolume(const std::string& root);
    // Has the helper write out and drop the cache of the block device under
    // the card at root (see CFormatSteps::FlushMedium): 0 or a FORMAT_ERROR_*
    // (FORMAT_ERROR_FLUSH_FAILED and FORMAT_ERROR_NOT_AUTHORIZED among them).
    int FlushMedium(const std::string& root) const;

    // Cluster size in bytes for the disk that holds m_strVolume.
    UINT GetClusterSize() const;
    // Size in MiB of the disk that holds the volume at root; 0 when unknown.
    static std::uint64_t GetDiskSizeMB(const CDriveSource& source, const std::string& root);
    static unsigned ClusterSizeForDiskMB(std::uint64_t diskSizeMB);

    // The absolute path of the fenrow-format this program runs: the build
    // tree's for a program of the build tree (its own path inside the tree's
    // real path as configured), the installed one (at the path fixed at
    // install) for the installed program, else the one beside the program (a
    // copy); never another. Whichever it is runs only when it is root's alone.
    static std::string DefaultHelperProgram();
    // The same for a program in that folder (a resolved path, ending with '/').
    static std::string HelperProgramFor(const std::string& executableFolder);
    // The build tree's real path, as resolved when it was configured.
    static std::string BuildTree();

    int m_hr = 0;
    // Where the card's mount and its disk are looked up (the run's drives).
    CDriveSource m_driveSource;
    std::string m_strHelperProgram = DefaultHelperProgram();
    // What runs the helper as root when this program is not (ElevationProgram).
    std::string m_strElevationProgram = kDefaultElevationProgram;
    // The card as the detection found it: the disk at the root must be that
    // very one before the helper is run (which checks it again itself, on the
    // disk it holds open) and, on the UDisks path, right before the unmount
    // and the format. Without it the helper formats nothing (the service's
    // own format checks only the removable rule then).
    std::optional<CardIdentity> m_detectedCard;
    // Where the lines go (the format task's log); none when empty.
    std::function<void(const char*)> m_log;
    std::string m_strVolume;

private:
    // Where the format under way mounted the card again when that is not
    // where it was (empty when it stayed), and whether it left it
    // unmounted: FormatVolume's outcome is made of them.
    std::string m_strNewRoot;
    bool m_bLeftUnmounted = false;

    int FormatThroughHelper(const std::string& root);
    int FormatThroughUDisks(UDisksCard& card);
    // Unmounts the card through the service, formats it (the service or the
    // helper) and mounts it again, the old file system when the format did not happen.
    int ReformatThroughUDisks(UDisksCard& card, bool byService);
    // The unmounted card formatted by the service or the helper: 0, or the
    // status of the failure.
    int FormatUnmounted(UDisksCard& card, bool byService);
    bool HasTableGeometry(UDisksCard& card, unsigned clusterSize) const;
    // The service's volume is the card detected and removable by the
    // helper's rule; else false, logged.
    bool IsTheDetectedCard(const UDisksCard& card) const;
    // The detected card as the helper takes it; none without one.
    std::optional<CardDisk> DetectedCardDisk() const;
    // 0 when the helper is root's alone (RootOwnedPath.h; its resolved path to
    // resolved), else FORMAT_ERROR_UNSAFE_HELPER (FORMAT_ERROR_NO_HELPER when
    // there is none), logged.
    int TrustHelper(std::string* resolved = nullptr) const;
    // The format status the helper's exit stands for (FormatProtocol.h).
    int RunHelper(const std::vector<std::string>& arguments) const;
    void Log(const char* text) const;
};
