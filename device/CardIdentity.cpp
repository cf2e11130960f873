/*
 * Looks a card's block device up by mount root or by device number, and turns either into the same
 * kind of identity, so one noted earlier can be compared with a fresh one.
 */
#include "device/CardIdentity.h"

#include "blockdev/DiskSequence.h"

#include <sys/sysmacros.h>

namespace {

std::string Numbers(dev_t number)
{
    return std::to_string(::major(number)) + ":" + std::to_string(::minor(number));
}

CardIdentity IdentityOf(const BlockDevice& device)
{
    // The sequence number is the whole disk's, so only the device number tells two of its
    // partitions apart.
    return CardIdentity{::makedev(device.major, device.minor), SysfsDiskSequence(device.diskSysfsPath)};
}

} // namespace

std::optional<CardIdentity> CardIdentity::OfRoot(const CDriveSource& source, const std::string& root)
{
    const auto mount = source.FindMount(root);
    const auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    if (!device)
        return std::nullopt;
    return IdentityOf(*device);
}

std::optional<CardIdentity> CardIdentity::OfNumber(const CDriveSource& source, dev_t number)
{
    const auto device = source.BlockDeviceByNumber(::major(number), ::minor(number));
    if (!device)
        return std::nullopt;
    return IdentityOf(*device);
}

std::string CardIdentity::Difference(const CardIdentity& now) const
{
    if (now.number != number)
        return "device " + Numbers(now.number) + ", detected " + Numbers(number);
    // With none noted, equal device numbers suffice; one noted but now unreadable counts as a
    // difference, shown as "none".
    if (diskSequence && now.diskSequence != diskSequence)
        return "disk sequence number " + (now.diskSequence ? std::to_string(*now.diskSequence) : "none") +
               ", detected " + std::to_string(*diskSequence);
    return {};
}
