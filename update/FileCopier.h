#pragma once
#include "device/CardFault.h"
#include "engine/Task.h"
#include "files/ClosingPool.h"
#include "update/AmountReporter.h"
#include "update/ModeFiles.h"
#include "update/Notifications.h"

#include <optional>
#include <string>
#include <vector>

// Copies the staged files of the mode onto the device volume.
class CFileCopier : public CTask {
    DECLARE_RUNTIME_CLASS(CFileCopier)
public:
    BOOL Run() override;
    void SelectNext() override;
    void Reset() override;

    // Recreates the source tree under the destination folder; the first
    // failing file ends the whole tree.
    BOOL CopyTree(const std::string& source, const std::string& destination);
    // Replaces the destination with a copy of the source.
    BOOL CopyOneFile(const std::string& source, const std::string& destination);

    int m_nCopied = 0;
    BOOL m_bCopyOK = FALSE;

private:
    BOOL CopyModeFiles(const ModeFiles& files);
    bool CopyEntry(const ModeFiles& files, const CardEntry& entry, const std::string& staged,
                   const std::string& device);
    void SortDownloadsInto(const ModeFiles& files, const CardEntry& tree);
    // Moves a downloaded data file to where the copy takes it from.
    void SortDownload(const std::string& downloaded, const std::string& sorted);
    // Flushes the device's file system and block device; false when that
    // fails, reported with the copied file whose data the card did not take
    // (the device root when no single file is to blame).
    BOOL SyncDevice(BOOL report);
    // The first file copied onto the card in this run (the run's card keeps
    // them) whose own flush fails: path and error get it; unchanged when
    // every file flushes.
    void FindUnwrittenFile(std::string& path, int& error) const;
    // Creates a folder on the card unless it is there; a failure is reported
    // with the folder's own error (EROFS, ...), before any file would report
    // the missing folder instead.
    BOOL MakeDeviceFolder(const std::string& path);
    // Reports a copy to path that failed with error, as the run's card
    // judges it (the card gone, refusing this user, ...).
    void ReportError(int error, const std::string& path);
    void ReportFailure(const CardFailure& failure, const std::string& path);
    bool IsOnCard(const std::string& path) const;
    // Fails (reported) when the card the detection found is no longer
    // mounted, or none was found.
    BOOL CheckDeviceStillMounted();
    // Reports and fails when the destination's folder is not on the card's
    // file system (the card was pulled and its mount point folder is bare,
    // or another volume stands there).
    BOOL CheckStillOnDevice(const std::string& destination);
    // What was just made at path (a folder or a copied file) is on the card;
    // where the card went meanwhile it stands in the bare mount point folder
    // on the system's disk, and takeBack (rmdir, unlink; none for what stood
    // there before) takes it away again.
    BOOL CheckMadeOnDevice(const std::string& path, int (*takeBack)(const char*));

    // The card's mount makes every close of a written file wait (vfat's
    // `flush`): the copies' closes then go to a pool. Elsewhere each copy
    // closes its file itself, as it always did.
    void StartClosingPool();
    // Waits for the pool's closes: false, reported with its file, when one
    // failed (and report is set: nothing else failed before).
    BOOL FinishClosingPool(BOOL report);
    // False, reported, when a close in the pool has failed since.
    BOOL CheckClosingPool();

    // Announces the bytes that the mode puts on the card, once a run, after
    // the point data is sorted.
    void AnnounceCardBytes(const ModeFiles& files);
    void CountCardBytes(long long bytes);

    std::optional<CAmountReporter<CopyAmountNote, CopyBytesNote>> m_cardBytes;
    long long m_nCardBytesWritten = 0;
    long long m_nCardBytesTotal = 0;
    // A folder could not be made: the whole copy ends there, even where no
    // file was tried yet (a tree's outcome alone would not say so).
    BOOL m_bFolderFailed = FALSE;
    std::optional<CClosingPool> m_closes;
};
