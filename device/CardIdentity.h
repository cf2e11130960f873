#pragma once
// What tells the card found at detection from whatever stands behind its
// root minutes later, after the downloads: the volume's device number and
// its disk's sequence number (DiskSequence.h). A card pulled meanwhile and
// another disk mounted at the same root (the desktop names a mount after
// the volume's label) has another sequence number, whatever numbers it got.
// Read from sysfs, which the user the program runs as may read.
#include "blockdev/DriveSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

struct CardIdentity {
    dev_t number = 0;
    // None where the kernel gives none (before 5.15).
    std::optional<std::uint64_t> diskSequence;

    // The block device under the volume mounted at root; nullopt when it
    // stands on none.
    static std::optional<CardIdentity> OfRoot(const CDriveSource& source, const std::string& root);
    // The block device with that number; nullopt when sysfs has none.
    static std::optional<CardIdentity> OfNumber(const CDriveSource& source, dev_t number);

    // Why the device now called the card is not this one, in ASCII for the
    // log; empty when it is (or where nothing tells them apart).
    std::string Difference(const CardIdentity& now) const;
};
