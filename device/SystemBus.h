#pragma once
// A connection to the system's message bus (sd-bus), for the few blocking
// calls the program makes to the desktop's disk service. Each call waits for
// its answer (or its time-out) on the calling thread; errors come back as the
// bus's error name and message, never as exceptions.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

struct BusError {
    std::string name;    // "org.freedesktop.UDisks2.Error.NotAuthorized", ...
    std::string message; // the service's own words
    bool IsSet() const { return !name.empty(); }
    std::string Text() const { return name + ": " + message; }
};

class SystemBus {
public:
    // No connection when the machine has no system bus (a server, a
    // container, a test machine): callers then go without the service.
    static std::unique_ptr<SystemBus> Connect();
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // True when a program owns the name now: a call to a name nobody owns
    // would start the service through bus activation, which may hang where
    // nothing can start it.
    bool NameHasOwner(const std::string& name);

    // Appends a call's arguments to its message; returns an sd-bus status.
    using Arguments = std::function<int(sd_bus_message*)>;
    // Reads the answer; returns an sd-bus status.
    using Answer = std::function<int(sd_bus_message*)>;

    // Calls a method and reads its answer; false with error set when the
    // call failed, timed out or its answer could not be read.
    bool Call(const std::string& service, const std::string& object, const std::string& interface,
              const std::string& method, const Arguments& arguments, const Answer& answer, std::chrono::seconds timeout,
              BusError& error);

    // A property's value (org.freedesktop.DBus.Properties.Get), read by
    // answer from inside its variant.
    bool GetProperty(const std::string& service, const std::string& object, const std::string& interface,
                     const std::string& property, const char* type, const Answer& answer, BusError& error);

private:
    explicit SystemBus(sd_bus* bus) : m_bus(bus) {}

    sd_bus* m_bus;
};

// Readers for the value types the program reads, for use in an Answer.
int ReadString(sd_bus_message* message, std::string& value);
// An "ay" holding a NUL-ended path (what the disk service sends for paths).
int ReadBytePath(sd_bus_message* message, std::string& value);
int ReadStrings(sd_bus_message* message, std::vector<std::string>& values);
int ReadBytePaths(sd_bus_message* message, std::vector<std::string>& values);
