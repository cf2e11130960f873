#pragma once
// A removable volume as the user knows it, for the lists of both front ends:
// the volume's label and size and the device's vendor and model (what the
// card reader or the card itself tells the kernel), beside the mount point
// the program works with.
#include "blockdev/DriveSource.h"
#include "device/VolumeLabel.h"

#include <string>

struct DriveDescription {
    std::string root;                 // the mount point, ending with '/'
    std::string label;                // empty: none
    unsigned long long sizeBytes = 0; // 0: unknown
    std::string vendor;               // empty: unknown
    std::string model;                // empty: unknown
};

// Reads only what is there to read: the volume label (see VolumeLabelOf),
// its size, and the vendor and model attributes of the device that holds the
// disk in sysfs (a SCSI or USB reader's "vendor" and "model", an SD card's
// "name"); what is missing stays empty.
DriveDescription DescribeDrive(const CDriveSource& source, const std::string& root,
                               const std::string& byLabelFolder = kDiskByLabelFolder);

// One line for a list: "CAMERA, 7.9 GB, Generic STORAGE DEVICE (/media/alice/CAMERA/)";
// the parts that are unknown are left out, the root always stays.
std::string DriveDescriptionText(const DriveDescription& drive);
