#pragma once
// Holds off the computer's sleep, its shutdown and the lid's suspend while the
// card is formatted, written and checked: a laptop that sleeps half way
// leaves a half-written card and a run that fails on resume. The lock is the
// login manager's (logind's "block" inhibitor on the system bus): it is held
// as long as the descriptor logind hands out is open, and goes with it on
// every path out of the owner's scope, a crash of the program included.
//
// Where there is no login manager, or it refuses (a session that may not
// block sleep, such as one over SSH), nothing is held: the caller goes on
// and says why in its log.
#include "platform/FileDescriptor.h"

#include <optional>
#include <string>
#include <utility>

class SleepInhibitor {
public:
    // What the lock holds off, and how it is shown to the user (the desktop
    // lists it when sleep or shutdown is asked for: "systemd-inhibit --list").
    static constexpr const char* kWhat = "sleep:shutdown:handle-lid-switch";
    static constexpr const char* kWho = "Fenrow";
    static constexpr const char* kWhy = "Writing the detector's card";
    static constexpr const char* kMode = "block";

    // The lock, taken now; nothing with why set (the bus's error name and
    // message) when the login manager is missing or refuses it.
    static std::optional<SleepInhibitor> Take(std::string& why);

    SleepInhibitor(SleepInhibitor&&) noexcept = default;
    SleepInhibitor& operator=(SleepInhibitor&&) noexcept = default;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;
    // Closing the descriptor gives the lock back.
    ~SleepInhibitor() = default;

private:
    explicit SleepInhibitor(FileDescriptor lock) : m_lock(std::move(lock)) {}

    FileDescriptor m_lock;
};
