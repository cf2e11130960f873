#pragma once
// What the device tests share: an update flow with a recording window and an
// open log, and a real card (a loop device over an image file, FAT32, mounted
// through fusefat) that the drive source sees as removable.
#include "blockdev/DriveSource.h"
#include "helper/FormatProtocol.h"
#include "support/DriveFixture.h"
#include "support/RecordingWindow.h"
#include "support/RemovableMark.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A flow whose log and window the test reads. Restores the program folder and
// the drive source when it goes.
class FlowHarness {
public:
    FlowHarness();
    ~FlowHarness();

    // The texts of the log's lines, without their stamps.
    std::vector<std::string> LogTexts() const;
    std::vector<RecordedMessage> MessagesOf(UINT message) const;

    // Where the run's staging folder and log go.
    TempDir runFolder;
    RecordingWindow window;
    CFileUpdateTaskflow flow;
};

// The card behind a block device node as a run detects it (its device
// number, its disk's sequence number from the real /sys), as the helper
// takes it; a device that is no block device gives 0:0.
CardDisk DetectedCardOf(const std::string& device);

class LoopCard {
public:
    // Why real cards cannot be made here, or empty when they can.
    static std::string WhyUnavailable();

    // A FAT32 card of that size holding "old.txt" (unless read-only), mounted
    // through fusefat with these extra options (as a desktop would for a
    // user). A removable card is marked so in the real /sys too.
    LoopCard(std::uint64_t sizeMiB, bool removable, bool readOnly = false, const std::string& mountOptions = "");
    ~LoopCard();
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;

    bool Ready() const { return !m_mountPoint.empty() && IsMounted(); }
    const std::string& Device() const { return m_device; }
    std::string Root() const { return m_mountPoint + "/"; }
    std::string OldFile() const { return Root() + "old.txt"; }
    bool IsMounted() const;
    // The card goes away from its mount point (its driver gone, the device
    // free), and comes back there with the options it had.
    bool Unmount() const;
    bool Mount() const;
    // "source type" of the card's mount.
    std::string MountedSource() const;
    std::string BootSector() const;
    void SetRemovable(bool removable);
    // The real mount table with a sysfs in which this card's disk exists.
    CDriveSource Source() const;

private:
    TempDir m_dir;
    DriveFixture m_sysfs;
    std::string m_device;
    std::string m_diskName;
    std::string m_mountPoint;
    std::string m_options;
    std::unique_ptr<RemovableMark> m_mark;
};
