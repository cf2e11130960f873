/*
 * Runs blocking method calls on the system bus. Call does the work: it builds a message, lets the
 * caller's arguments append to it, waits for the reply and hands that to the caller's answer,
 * turning a failure at any of these points into one BusError. NameHasOwner and GetProperty are
 * Call with a fixed method and the short time-out. The Read functions serve as answers and copy
 * values out, because the reply is released when Call returns.
 */
#include "device/SystemBus.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusObject = "/org/freedesktop/DBus";
constexpr std::chrono::seconds kShortCall{25};

// Owns one message.
class Message {
public:
    Message() = default;
    ~Message() { sd_bus_message_unref(m_message); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // For sd-bus to fill, once per Message: a second fill would lose the first reference without
    // releasing it.
    sd_bus_message** Out() { return &m_message; }
    sd_bus_message* Get() const { return m_message; }

private:
    sd_bus_message* m_message = nullptr;
};

// Owns an sd-bus error and copies it out.
class ErrorHolder {
public:
    ~ErrorHolder() { sd_bus_error_free(&m_error); }
    sd_bus_error* Get() { return &m_error; }
    void CopyTo(BusError& error, int status, const char* what) const
    {
        // A failure on this side, such as building the message or reading the answer, leaves
        // m_error without a name, so a name of our own stands in and BusError::IsSet still holds.
        error.name = m_error.name != nullptr ? m_error.name : "fenrow.Error.Bus";
        // status is a negative errno, hence the sign change for strerror.
        error.message = m_error.message != nullptr ? m_error.message : std::string(what) + ": " + strerror(-status);
    }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

} // namespace

std::unique_ptr<SystemBus> SystemBus::Connect()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    return std::unique_ptr<SystemBus>(new SystemBus(bus));
}

SystemBus::~SystemBus()
{
    sd_bus_flush_close_unref(m_bus);
}

bool SystemBus::NameHasOwner(const std::string& name)
{
    // Stays false when the call itself fails, so an unanswered question counts as "no owner".
    bool owned = false;
    BusError error;
    Call(
        kBusService, kBusObject, "org.freedesktop.DBus", "NameHasOwner",
        [&](sd_bus_message* message) { return sd_bus_message_append(message, "s", name.c_str()); },
        [&](sd_bus_message* message) {
            // sd-bus stores a "b" as an int; a bool here would be overrun.
            int value = 0;
            const int status = sd_bus_message_read(message, "b", &value);
            owned = value != 0;
            return status;
        },
        kShortCall, error);
    return owned;
}

bool SystemBus::Call(const std::string& service, const std::string& object, const std::string& interface,
                     const std::string& method, const Arguments& arguments, const Answer& answer,
                     std::chrono::seconds timeout, BusError& error)
{
    Message call;
    Message reply;
    ErrorHolder failure;
    int status = sd_bus_message_new_method_call(m_bus, call.Out(), service.c_str(), object.c_str(), interface.c_str(),
                                                method.c_str());
    // An empty function means the method takes no arguments.
    if (status >= 0 && arguments)
        status = arguments(call.Get());
    if (status < 0) {
        failure.CopyTo(error, status, "cannot build the call");
        return false;
    }
    // sd-bus counts time-outs in microseconds: 25 s becomes 25,000,000.
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    status = sd_bus_call(m_bus, call.Get(), static_cast<uint64_t>(microseconds), failure.Get(), reply.Out());
    // Callers that pass no answer, such as Unmount, need only know that the call succeeded.
    if (status >= 0 && answer)
        status = answer(reply.Get());
    // Also reached when only the reading failed; the service has then already carried out the
    // method.
    if (status < 0) {
        failure.CopyTo(error, status, "the call failed");
        return false;
    }
    return true;
}

bool SystemBus::GetProperty(const std::string& service, const std::string& object, const std::string& interface,
                            const std::string& property, const char* type, const Answer& answer, BusError& error)
{
    return Call(
        service, object, "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* message) {
            return sd_bus_message_append(message, "ss", interface.c_str(), property.c_str());
        },
        [&](sd_bus_message* message) {
            // type is the signature inside the variant, "s" or "aay" for instance; another type in
            // the reply is an error.
            int status = sd_bus_message_enter_container(message, 'v', type);
            if (status < 0)
                return status;
            // answer has to read the whole value, as leaving a container with unread content
            // fails.
            status = answer(message);
            return status < 0 ? status : sd_bus_message_exit_container(message);
        },
        kShortCall, error);
}

int ReadString(sd_bus_message* message, std::string& value)
{
    const char* text = nullptr;
    const int status = sd_bus_message_read(message, "s", &text);
    // text points into the message, so it is copied while the message lives.
    if (status >= 0)
        value = text != nullptr ? text : "";
    return status;
}

int ReadBytePath(sd_bus_message* message, std::string& value)
{
    const void* bytes = nullptr;
    size_t size = 0;
    const int status = sd_bus_message_read_array(message, 'y', &bytes, &size);
    if (status < 0)
        return status;
    value.assign(static_cast<const char*>(bytes), size);
    // The terminator is part of the array: "/dev/sdb1" arrives as 10 bytes and must shrink to 9 to
    // compare equal to an ordinary string.
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return status;
}

int ReadStrings(sd_bus_message* message, std::vector<std::string>& values)
{
    char** strings = nullptr;
    const int status = sd_bus_message_read_strv(message, &strings);
    if (status < 0)
        return status;
    // The list and each string in it were allocated for us, so both are freed here; an empty array
    // may come as a null list.
    for (char** item = strings; item != nullptr && *item != nullptr; ++item) {
        values.emplace_back(*item);
        free(*item);
    }
    free(strings);
    return status;
}

int ReadBytePaths(sd_bus_message* message, std::vector<std::string>& values)
{
    int status = sd_bus_message_enter_container(message, 'a', "ay");
    if (status < 0)
        return status;
    // 0 means another element follows, a positive value the end of this array, a negative one an
    // error; the last two are told apart after the loop.
    while ((status = sd_bus_message_at_end(message, false)) == 0) {
        std::string path;
        if ((status = ReadBytePath(message, path)) < 0)
            return status;
        values.push_back(path);
    }
    return status < 0 ? status : sd_bus_message_exit_container(message);
}
