/*
 * Derives a FAT32 cluster size from the disk's capacity and converts it to sectors, with the
 * disk's figures read from sysfs through a helper that gives 0 for a missing attribute.
 */
#include "blockdev/FatGeometry.h"

#include <cstdlib>
#include <string>

namespace {

std::uint64_t ReadNumber(const std::string& path)
{
    const std::string text = CDriveSource::ReadAttribute(path);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

unsigned ClusterSizeForDiskMB(std::uint64_t diskSizeMB)
{
    if (diskSizeMB < 128)
        return 1024;
    if (diskSizeMB < 256)
        return 2048;
    if (diskSizeMB < 8196)
        return 4096;
    if (diskSizeMB < 16384)
        return 8192;
    if (diskSizeMB < 32768)
        return 16384;
    return 2048;
}

std::uint64_t DiskSizeMB(const BlockDevice& device)
{
    return (ReadNumber(device.diskSysfsPath + "/size") * 512) >> 20;
}

unsigned SectorsPerCluster(unsigned clusterSize, const BlockDevice& device)
{
    // With 512-byte sectors a 4096-byte cluster gives 8; with 4096-byte sectors a 1024-byte
    // cluster gives 1.
    std::uint64_t sectorSize = ReadNumber(device.diskSysfsPath + "/queue/logical_block_size");
    if (sectorSize == 0)
        sectorSize = 512;
    // A cluster is at least one sector.
    return clusterSize > sectorSize ? static_cast<unsigned>(clusterSize / sectorSize) : 1;
}
