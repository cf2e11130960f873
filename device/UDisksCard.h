#pragma once
// A card that the desktop's disk service (UDisks) mounted: a desktop mounts
// every card that way, for the user, at a place of its choosing that it
// removes again as soon as the card is unmounted behind its back. Such a card
// is unmounted, formatted and mounted again through the service, as the user
// who runs the program (the active user of a desktop may do all three with
// removable media without a password), so that the card comes back where
// the desktop expects it and stays the user's to eject.
#include "blockdev/DriveSource.h"
#include "device/SystemBus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class UDisksCard {
public:
    // The card mounted at root when the service mounted it; nullopt without
    // a system bus or the service, or for a mount the service did not make
    // (one from fstab, or made by hand), which keeps its own way.
    static std::optional<UDisksCard> ForRoot(const CDriveSource& source, const std::string& root);

    UDisksCard(UDisksCard&&) = default;
    UDisksCard& operator=(UDisksCard&&) = default;
    ~UDisksCard();

    // The volume's device node ("/dev/sdb1") and size in bytes.
    const std::string& Device() const { return m_device; }
    std::uint64_t Bytes() const { return m_bytes; }
    // The volume's device number as the service reports it.
    dev_t DeviceNumber() const { return m_number; }

    // Each false with a line for the log in error.
    bool Unmount(std::string& error);
    // Quick FAT32 format as the service does it: mkfs.fat's own choices of
    // FAT type and cluster size for the volume's size, no label.
    bool Format(std::string& error);
    // Mounts the volume for the caller (for the user the old mount belonged
    // to, when root calls); the new mount point, ending with '/'.
    std::optional<std::string> Mount(std::string& error);
    // The file system's version as the service probed it ("FAT32", "FAT16").
    std::string FileSystemVersion();

private:
    UDisksCard(std::unique_ptr<SystemBus> bus, std::string object);

    std::unique_ptr<SystemBus> m_bus;
    std::string m_object; // the block device's object path
    std::string m_device;
    std::uint64_t m_bytes = 0;
    dev_t m_number = 0;
    std::string m_ownerName; // the user the card was mounted for, when not the caller
};
