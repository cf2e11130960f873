#pragma once
// The card's mount around its format: read who may use the card, unmount it,
// and mount it again at the same place the way it was (the kernel's vfat with
// the mount's flags and options, or the FUSE FAT driver started in a private
// staging folder and moved into place). The place is reached through the
// folder that holds the mount point, opened from the mounted volume itself
// and checked against the mount table's entry, so that a link or another
// mount put into the path meanwhile cannot redirect the unmount or the mount.
#include "platform/FileDescriptor.h"
#include "platform/MountTable.h"

#include <string>
#include <sys/types.h>
#include <vector>

class CCardMount {
public:
    enum class Unmounted { Done, Failed, StillHeld };

    // The card's entry in the mount table read for the proof, and its
    // device's node (canonical) and number.
    CCardMount(MountEntry mount, std::string devicePath, dev_t device);

    // For a FUSE card: the -o options of the driver that serves the device
    // (the mount table does not show the driver's own: uid=, gid=, umask=).
    // Read before the unmount, while the driver runs.
    void ReadDriverOptions();
    // Opens the folder that holds the mount point from the mount itself: the
    // mount point must still be the mount of the entry (its mount ID and
    // device number). False when it is not.
    bool OpenPlace();
    // Unmounts the card (lazily when a file manager keeps it busy) and waits
    // for a FUSE driver to let go of the device. Needs OpenPlace.
    Unmounted Unmount() const;
    // Mounts the card again at its place. Needs OpenPlace.
    bool Remount(const std::string& fuseProgram) const;

private:
    bool MountFuse(const std::string& fuseProgram, int placeFd) const;
    std::string Name() const;

    MountEntry m_mount;
    std::string m_devicePath;
    dev_t m_device;
    std::vector<std::string> m_driverOptions;
    FileDescriptor m_parent;
};
