#pragma once
// The disk sequence number (Linux 5.15 and later): a number the kernel gives
// each disk it sees, never the same twice until it boots again, and a new one
// when a removable disk's medium changes. A device number is handed to the
// next disk as soon as the last one goes: only the sequence number tells that
// an open of the same major:minor reached the disk that was checked, and not
// a card inserted since or another disk given the same numbers.
#include <cstdint>
#include <optional>
#include <string>

// The sequence number of the disk that an open block device (or one of its
// partitions) belongs to; nullopt where the kernel has none (older than
// 5.15) or fd is no open block device.
std::optional<std::uint64_t> DiskSequenceOf(int fd);
// The same from a disk's sysfs folder ("diskseq"); nullopt without one.
std::optional<std::uint64_t> SysfsDiskSequence(const std::string& diskSysfsPath);
