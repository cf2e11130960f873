#pragma once
// The FAT32 layout a card gets: the cluster size follows the size of the disk
// that holds the volume, as the maker's table says.
#include "blockdev/DriveSource.h"

#include <cstdint>

// Cluster size in bytes for a disk of that size.
unsigned ClusterSizeForDiskMB(std::uint64_t diskSizeMB);
// Size in MiB of the disk that holds the device (sysfs counts 512-byte units).
std::uint64_t DiskSizeMB(const BlockDevice& device);
// mkfs.fat's -s for that cluster size on the device's disk: the cluster in
// the disk's logical sectors, at least one.
unsigned SectorsPerCluster(unsigned clusterSize, const BlockDevice& device);
