#pragma once
// Whether the card noted at a root is still there. Pulling a card leaves its
// mount point a bare folder on the system's disk, or (while the kernel keeps
// the mount) a file system that no longer answers or whose block device has
// vanished. A file system that refuses this user a look at its root (a FUSE
// mount made for another user without allow_other answers stat with EACCES,
// statvfs still) has not gone: it is told apart by its mount and its device.
#include "blockdev/DriveSource.h"

#include <string>
#include <sys/types.h>

class CardPresence {
public:
    // Notes what stands at root now.
    void Note(const CDriveSource& source, const std::string& root);
    // False when the card noted has gone. A root that was no mount point
    // when noted (a plain folder) only has to keep its file system.
    bool StillThere() const;
    // True when the card noted has gone, now or within a short settle. A
    // card pulled while it is read can still show for a moment (the kernel
    // is taking its disk away) and meanwhile give back other bytes without
    // an error. A card that stays costs the whole settle; a root that was no
    // mount point is answered at once, as no disk of its own can still be
    // going.
    bool GoneAfterSettle() const;
    // The device number of the file system noted at the root (0 if none
    // could be seen).
    dev_t DeviceId() const { return m_deviceId; }

private:
    CDriveSource m_source;
    std::string m_root;
    dev_t m_deviceId = 0;
    bool m_mounted = false;
    std::string m_blockDevice; // the sysfs folder of the mount's block device, if any
};
