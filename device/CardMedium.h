#pragma once
// Getting what was written to the card onto its medium, and reading it back
// from there. The card's block device is the one the mount at the card's root
// stands on by the drive source's one rule (CDriveSource::DeviceNodeOf): a
// kernel file system's device, or the node that a FUSE mount made by root
// names (fusefat is mounted with fsname=<device>); a user's FUSE mount stands
// on none. A FUSE driver writes through that device's page cache, where
// neither fsync nor syncfs on the mount reaches, so the device is flushed
// and its cached pages dropped on its own.
//
// Opening the device node needs the rights on it that a user often lacks.
// Then the flush falls back to sync(2), which writes out every block device's
// cache as well, and says so in the log. The drop is then left to the format
// helper for a FUSE card (whose driver reads through the device's cache),
// run through the elevation as for the format; on a kernel file system, whose
// files drop their own cached pages before the check reads them, or when the
// helper fails, it is skipped with a line in the log.
#include "blockdev/DriveSource.h"

#include <functional>
#include <string>

using CardLog = std::function<void(const char*)>;

// Flushes the file system at root, then its block device: 0, or the errno of
// the flush that failed (ENODEV when the device has gone).
int FlushCardToMedium(const CDriveSource& source, const std::string& root, const CardLog& log);

// Forgets the clean pages that the card's block device holds in memory, so
// that the next reads come from the medium, through the helper run by
// elevationCommand where only root may (ElevationProgram). An empty command:
// never through the helper (a check that only reads the card asks for no
// password; without the rights it reads through the cache, and the log says
// so).
void DropCardDeviceCache(const CDriveSource& source, const std::string& root, const CardLog& log,
                         const std::string& elevationCommand);
