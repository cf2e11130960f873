/*
 * Unmounts, formats and mounts a card through the desktop's disk service, with blocking calls on
 * the system bus. ForRoot finds the service's object for a mounted root and gives a card only when
 * the mount carries the service's mark and the service lists that root. Unmount, Format and Mount
 * then work on that one object over the connection the card owns. Mount can directly follow
 * Format, because it retries until the service has noticed the new file system. Failed steps hand
 * back the bus's error as text.
 */
#include "device/UDisksCard.h"

#include "blockdev/DriveSource.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerObject = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
// What the service's mounts carry among their userspace options.
constexpr const char* kServiceMountOption = "uhelper=udisks2";
// Also bounds the device lookup in ForRoot and the unmount, which may first have to write out
// cached data.
constexpr std::chrono::seconds kMountTimeout{120};
// mkfs.fat writes the whole FAT: minutes on a large, slow card.
constexpr std::chrono::seconds kFormatTimeout{30 * 60};
// After a format the service learns of the new file system from udev; until
// then the volume has no file-system interface to mount with.
constexpr auto kNewFileSystemWait = std::chrono::seconds(15);
constexpr auto kNewFileSystemPoll = std::chrono::milliseconds(250);

// Brings a root into the form in which it is compared with the service's mount points:
// "/media/card//" becomes "/media/card", and "/" stays as it is.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The user a vfat mount was made for (its uid= option), when that is not us.
std::string MountOwnerName(const std::string& fsOptions)
{
    const std::string key = ",uid=";
    // Commas at both ends let the first and last option match like those between them:
    // "uid=1000,rw" becomes ",uid=1000,rw,". The comma in the key also keeps a longer name that
    // ends in uid from matching. The number's parse stops at the next comma.
    const std::string all = "," + fsOptions + ",";
    const auto at = all.find(key);
    if (at == std::string::npos)
        return {};
    const uid_t uid = static_cast<uid_t>(std::strtoul(all.c_str() + at + key.size(), nullptr, 10));
    if (uid == ::geteuid())
        return {};
    // A uid without an account gives an empty name, the same as our own uid, so Mount then names
    // no user.
    const passwd* user = ::getpwuid(uid);
    return user != nullptr ? user->pw_name : "";
}

// An empty a{sv}.
int NoOptions(sd_bus_message* message)
{
    return sd_bus_message_append(message, "a{sv}", 0);
}

// The errors that say the object or its interface is not there. Mount waits these out; any other
// failure ends it at once.
bool IsMissingFileSystem(const BusError& error)
{
    return error.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           error.name == "org.freedesktop.DBus.Error.UnknownInterface" ||
           error.name == "org.freedesktop.DBus.Error.UnknownObject";
}

} // namespace

UDisksCard::UDisksCard(std::unique_ptr<SystemBus> bus, std::string object)
    : m_bus(std::move(bus)), m_object(std::move(object))
{
}

UDisksCard::~UDisksCard() = default;

std::optional<UDisksCard> UDisksCard::ForRoot(const CDriveSource& source, const std::string& root)
{
    const auto mount = source.FindMount(root);
    if (!mount || !mount->source.starts_with("/dev/"))
        return std::nullopt;
    auto bus = SystemBus::Connect();
    if (!bus || !bus->NameHasOwner(kService))
        return std::nullopt;

    BusError error;
    std::vector<std::string> objects;
    const bool resolved = bus->Call(
        kService, kManagerObject, kManager, "ResolveDevice",
        [&](sd_bus_message* message) {
            // The first dictionary has one entry: key "path", variant type "s", then the value.
            // The last 0 is the second dictionary, left empty.
            return sd_bus_message_append(message, "a{sv}a{sv}", 1, "path", "s", mount->source.c_str(), 0);
        },
        [&](sd_bus_message* message) { return ReadStrings(message, objects); }, kMountTimeout, error);
    if (!resolved || objects.empty())
        return std::nullopt;
    UDisksCard card(std::move(bus), objects.front());

    std::vector<std::string> options;
    std::vector<std::string> mountPoints;
    if (!card.m_bus->GetProperty(
            kService, card.m_object, kBlock, "UserspaceMountOptions", "as",
            [&](sd_bus_message* m) { return ReadStrings(m, options); }, error) ||
        std::find(options.begin(), options.end(), kServiceMountOption) == options.end())
        return std::nullopt;
    // The object may be mounted somewhere other than root, or at several places, so root has to be
    // one of the listed mount points.
    if (!card.m_bus->GetProperty(
            kService, card.m_object, kFilesystem, "MountPoints", "aay",
            [&](sd_bus_message* m) { return ReadBytePaths(m, mountPoints); }, error) ||
        std::find(mountPoints.begin(), mountPoints.end(), WithoutTrailingSlash(root)) == mountPoints.end())
        return std::nullopt;
    if (!card.m_bus->GetProperty(
            kService, card.m_object, kBlock, "Device", "ay",
            [&](sd_bus_message* m) { return ReadBytePath(m, card.m_device); }, error) ||
        !card.m_bus->GetProperty(
            kService, card.m_object, kBlock, "Size", "t",
            [&](sd_bus_message* m) { return sd_bus_message_read(m, "t", &card.m_bytes); }, error))
        return std::nullopt;
    // Type "t" stores 64 bits, so the number goes into a variable of exactly that size before it
    // is narrowed to dev_t.
    std::uint64_t number = 0;
    if (!card.m_bus->GetProperty(
            kService, card.m_object, kBlock, "DeviceNumber", "t",
            [&](sd_bus_message* m) { return sd_bus_message_read(m, "t", &number); }, error))
        return std::nullopt;
    card.m_number = static_cast<dev_t>(number);
    // Taken while the card is still mounted: after Unmount the mount table no longer holds the
    // uid= option that Mount needs to give the card back to its user.
    card.m_ownerName = MountOwnerName(mount->fsOptions);
    return card;
}

bool UDisksCard::Unmount(std::string& error)
{
    BusError failure;
    if (m_bus->Call(kService, m_object, kFilesystem, "Unmount", NoOptions, nullptr, kMountTimeout, failure))
        return true;
    error = failure.Text();
    return false;
}

bool UDisksCard::Format(std::string& error)
{
    BusError failure;
    // The arguments are the type and an empty option dictionary, so cluster size and label are
    // left to the service.
    const bool formatted = m_bus->Call(
        kService, m_object, kBlock, "Format",
        [](sd_bus_message* message) { return sd_bus_message_append(message, "sa{sv}", "vfat", 0); }, nullptr,
        kFormatTimeout, failure);
    if (!formatted)
        error = failure.Text();
    return formatted;
}

std::optional<std::string> UDisksCard::Mount(std::string& error)
{
    // The deadline is looked at only after a failed try, so there is at least one try, and a call
    // under way is not cut short by it. A steady clock keeps a change of the system time from
    // stretching the wait.
    const auto giveUp = std::chrono::steady_clock::now() + kNewFileSystemWait;
    for (;;) {
        BusError failure;
        std::string mountPoint;
        const bool mounted = m_bus->Call(
            kService, m_object, kFilesystem, "Mount",
            [&](sd_bus_message* message) {
                // Root mounts the card back for the user it belonged to.
                if (m_ownerName.empty() || ::geteuid() != 0)
                    return NoOptions(message);
                return sd_bus_message_append(message, "a{sv}", 1, "as-user", "s", m_ownerName.c_str());
            },
            [&](sd_bus_message* message) { return ReadString(message, mountPoint); }, kMountTimeout, failure);
        if (mounted)
            return mountPoint.ends_with('/') ? mountPoint : mountPoint + "/";
        if (!IsMissingFileSystem(failure) || std::chrono::steady_clock::now() >= giveUp) {
            error = failure.Text();
            return std::nullopt;
        }
        std::this_thread::sleep_for(kNewFileSystemPoll);
    }
}

std::string UDisksCard::FileSystemVersion()
{
    std::string version;
    BusError error;
    // A failed read is not reported: with nothing read, the version stays empty.
    m_bus->GetProperty(
        kService, m_object, kBlock, "IdVersion", "s", [&](sd_bus_message* m) { return ReadString(m, version); }, error);
    return version;
}
