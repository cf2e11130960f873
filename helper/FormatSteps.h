#pragma once
// The part of a format that needs root, in the order it runs: the proof that
// the device is a card safe to format (CardSafety.h), the unmount, mkfs.fat
// and the mount again with the options the card had (CardMount.h); and, past
// the same proof, the flush of a card's block device for a user who may not
// open its node. fenrow-format runs it; CVolumeFormatter runs fenrow-format.
//
// Each run decides on one view: one read of the mount table gives the entry
// at the root (or, for a device named by itself, the mounts to refuse), the
// device node from that entry is opened once, and everything after is decided
// on that open node's device number and done through it.
//
// Log lines of the steps (their names are those that readers of Log.txt
// already know from earlier versions):
//   "QueryVolumeInfo..Error"      the root is not a mount point
//   "pEnumerator->Next..OK"       the root is a mounted volume (or a device is
//                                 named): its pass begins
//   "BlockDevice..Error"          its source is not a block device under /dev
//   "Removable..Error"            the disk is not a removable one
//   "SystemDisk..Error"           the disk holds a system mount or active swap
//   "DeviceInUse..Error"          the device to format by itself is mounted,
//                                 claimed by another opener, or under another device
//   "Unmount..Error"              the volume could not be unmounted
//   "DeviceBusy..Error"           a process (the old FUSE driver) still holds the device
//   "pService->ExecMethod..Error" mkfs.fat could not be started
//   "mkfs.fat: <line>"            mkfs.fat failed: what it said, a line each,
//                                 or "killed by <signal>"
//   "Remount..Error"              the new volume could not be mounted again
//   "pEnumerator->Next..Error"    the pass ended after mkfs.fat ran
//   "FlushDevice..Error <device>" the card's device could not be flushed
//   "CapacityProbe..OK <device> (<markers>, <size>, <ms>)"
//                                 the card kept every marker of the capacity
//                                 probe (CapacityProbe.h) run before mkfs.fat
//   "CapacityProbe..Lost <device> <what>"  it did not (or a read or write of
//                                 the probe failed), followed by
//   "CardCapacity..Error"         the format is refused, the card put back
//   "CapacityProbe..Skipped <device> (<errno>)"  the probe could not open the
//                                 device, or it refuses writes (EROFS, EPERM),
//                                 or its journal could not be written
//                                 ("(journal <errno>)"): mkfs.fat goes on
//   "CapacityProbe..Restored <device> <n> blocks (<journal>)"  a probe of an
//                                 earlier run did not end (the helper died):
//                                 what its markers overwrote is put back from
//                                 its journal (ProbeJournal.h) before anything else
//   "CapacityProbe..Kept <journal>"  the probe could not put everything back:
//                                 its journal stays for the next run
//   "DiskSequence..Unknown <device>"  the kernel gives no disk sequence
//                                 numbers (before 5.15): only the device
//                                 number and the held open tie the steps to the disk
//   "NotTheCard..Error <device>: <why>"  the disk at the root (or the device
//                                 named) is not the card the run detected (its
//                                 device number or disk sequence number differs):
//                                 nothing is unmounted or written
//   "DiskChanged..Error <device>" an open of the node reached another disk
//                                 than the one proven (its disk sequence
//                                 number differs): nothing more is done to it
//   "Interrupted..Error <signal>" a signal that would have ended the helper
//                                 came while the card was unmounted and before
//                                 mkfs.fat ran: the card goes back as it was
// A successful format thus logs "pEnumerator->Next..OK" and then
// "pEnumerator->Next..Error". A refusal unmounts and writes nothing; the
// probe's markers are put back whatever it finds.
//
// Once the card is unmounted (or, for a device named by itself, once the
// probe begins) the signals that would end the helper are held back
// (SignalHold.h) until the card is mounted again: one that comes before
// mkfs.fat starts stops the format there, the probe's blocks put back and
// the card mounted again as it was; one that comes later waits for the end.
#include "blockdev/DriveSource.h"
#include "blockdev/FatGeometry.h"
#include "helper/CapacityProbe.h"
#include "helper/CardSafety.h"
#include "helper/FormatProtocol.h"
#include "helper/SignalHold.h"

#include <functional>
#include <string>
#include <vector>

class CFormatSteps {
public:
    using LogFunction = std::function<void(const char*)>;

    CFormatSteps(CDriveSource source, LogFunction log);

    // Formats the volume mounted at root (matched against the mount table as
    // written: no link is followed) and mounts it again, when its disk is the
    // expected card (else FORMAT_ERROR_NOT_THE_CARD, before the unmount). 0,
    // FORMAT_PROGRAM_FAILED (mkfs.fat failed) or a FORMAT_ERROR_*.
    int Format(const std::string& root, const CardDisk& expected);
    // Formats the unmounted block device that path (absolute) leads to, and
    // leaves it unmounted: for a desktop whose own service unmounted the card
    // and mounts it again. The same proof as Format, on the device itself,
    // and it must be unused (see CardSafety.h) and the expected card (checked
    // before anything is written). 0, FORMAT_PROGRAM_FAILED or a FORMAT_ERROR_*.
    int FormatDevice(const std::string& path, const CardDisk& expected);
    // Writes out the cache of the block device under the card mounted at
    // root and forgets its pages, so that the next reads come from the
    // medium: what a FUSE driver wrote through that cache is on the card
    // then. The same checks as Format. 0 or a FORMAT_ERROR_* (FLUSH_FAILED among them).
    int FlushMedium(const std::string& root);

    std::string m_strFormatProgram = "mkfs.fat";
    std::string m_strFuseProgram = "fusefat";
    std::string m_strSwapTable = "/proc/swaps";
    // Where the capacity probe keeps what its markers overwrite (ProbeJournal.h).
    std::string m_strJournalFolder = CProbeJournal::kDefaultFolder;

private:
    // Reads the mount table once into snapshot; false when it cannot be read.
    bool ReadSnapshot(std::vector<MountEntry>& snapshot) const;
    // The mount at root in one read of the mount table, its device node
    // opened and proven on that read: 0 or a FORMAT_ERROR_* (logged). A
    // format announces its pass once the mount is found.
    int ProveRoot(const std::string& root, MountEntry& mount, CardNode& card, const CardDisk* expected) const;
    // 0 when the open node is the expected card's disk, else
    // FORMAT_ERROR_NOT_THE_CARD (logged).
    int IsTheExpectedCard(const CardNode& card, const CardDisk& expected) const;
    // The proof of an opened node: 0 or a FORMAT_ERROR_* (logged).
    int Prove(const CardNode& card, const std::vector<MountEntry>& snapshot) const;
    // The capacity probe on the open node, the device unmounted, after what
    // a probe that died left is put back: 0, FORMAT_ERROR_DISK_CHANGED, or
    // FORMAT_ERROR_CARD_LOSES_DATA (logged) when the card lost markers.
    int ProbeCapacity(const CardNode& card) const;
    // Puts back what a probe of an earlier run left on the card (logged).
    // False when that failed: no new probe then, its journal stays.
    bool PutBackDeadProbe(const CardNode& card, CardBlocks& blocks, const CProbeJournal& journal) const;
    // Between the probe and mkfs.fat, the card still unmounted: 0, or the
    // FORMAT_ERROR_* (logged) that stops the format there.
    int MayMakeFileSystem(const CardNode& card, CSignalHold& hold) const;
    // Logs that the kernel gives no disk sequence numbers, where it does not.
    void SayWithoutDiskSequence(const CardNode& card) const;
    // mkfs.fat on the open node: 0, FORMAT_PROGRAM_FAILED (what it said, or
    // the signal that ended it, logged) or FORMAT_ERROR_NO_PROGRAM.
    int MakeFileSystem(const CardNode& card) const;
    // Logs that an open reached another disk: FORMAT_ERROR_DISK_CHANGED.
    int DiskChanged(const CardNode& card) const;
    // Logs the line of a refusal or failure and gives its status back.
    int Fail(int status) const;
    CCardSafety Safety() const;
    void Log(const std::string& text) const;

    CDriveSource m_source;
    LogFunction m_log;
};
