#pragma once
// A block device's blocks for the capacity probe: opened for direct I/O, so
// that every read comes from the device and not from a cache of ours, and
// exclusively, so that nothing mounts it while the markers are on it.
#include "helper/CapacityProbe.h"
#include "platform/FileDescriptor.h"

#include <string>

class DeviceBlocks : public CardBlocks {
public:
    // path names the device (the formatter passes its checked node's
    // /proc/self/fd path). OpenError() tells whether that worked.
    explicit DeviceBlocks(const std::string& path);

    // 0, or the errno of the open (EBUSY: mounted or claimed meanwhile).
    int OpenError() const { return m_openError; }
    // The open device, for checks of which disk it is.
    int Descriptor() const { return m_device.Get(); }
    // The device's size in bytes; 0 when unknown.
    std::uint64_t Size() const;
    // The kernel refuses writes to it (a card's lock switch, a read-only loop).
    bool ReadOnly() const;

    int Read(std::uint64_t offset, char* block) override;
    int Write(std::uint64_t offset, const char* block) override;
    int Flush() override;

private:
    FileDescriptor m_device;
    int m_openError = 0;
};
