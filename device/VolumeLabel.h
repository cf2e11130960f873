#pragma once
// The label of the volume mounted at a root, as the user knows the card by
// (what the file manager shows): udev's /dev/disk/by-label link to the
// volume's device, else the label in the FAT boot sector where the device
// can be read, else the name UDisks gave the mount point when it named it
// after the label (/media/USER/LABEL; a volume without a label gets its
// serial number there, "1A2B-3C4D", which is no label).
#include "blockdev/DriveSource.h"

#include <string>

inline constexpr const char* kDiskByLabelFolder = "/dev/disk/by-label";

// Empty when the volume has no label (or none can be found).
std::string VolumeLabelOf(const CDriveSource& source, const std::string& root,
                          const std::string& byLabelFolder = kDiskByLabelFolder);

// A FAT boot sector's volume label ("NO NAME" and blanks are none); empty for
// a sector that is no FAT boot sector.
std::string FatBootSectorLabel(const unsigned char (&sector)[512]);

// Decodes udev's escapes in a link name ("My\x20Card" is "My Card").
std::string DecodeUdevName(const std::string& name);
