#include "device/SleepInhibitor.h"

#include "device/SystemBus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// logind answers at once; the wait only matters for a bus that hangs.
constexpr std::chrono::seconds kInhibitTimeout{10};

// The answer's descriptor belongs to the message: a copy of our own is kept,
// closed on exec so that no program the run starts (the format helper)
// holds the lock after the run.
int ReadOwnDescriptor(sd_bus_message* message, FileDescriptor& lock)
{
    int fd = -1;
    const int status = sd_bus_message_read(message, "h", &fd);
    if (status < 0)
        return status;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return -errno;
    lock = FileDescriptor(own);
    return status;
}

} // namespace

std::optional<SleepInhibitor> SleepInhibitor::Take(std::string& why)
{
    const auto bus = SystemBus::Connect();
    if (!bus) {
        why = "no system bus";
        return std::nullopt;
    }
    // Calling a name nobody owns would have the bus try to start it.
    if (!bus->NameHasOwner(kService)) {
        why = std::string("no login manager (") + kService + ") on the system bus";
        return std::nullopt;
    }
    FileDescriptor lock;
    BusError error;
    const bool taken = bus->Call(
        kService, kObject, kManager, "Inhibit",
        [](sd_bus_message* message) { return sd_bus_message_append(message, "ssss", kWhat, kWho, kWhy, kMode); },
        [&lock](sd_bus_message* message) { return ReadOwnDescriptor(message, lock); }, kInhibitTimeout, error);
    if (!taken) {
        why = error.Text();
        return std::nullopt;
    }
    return SleepInhibitor(std::move(lock));
}
