#pragma once
// The login manager as the run's sleep inhibitor meets it: a stand-in
// (tests/support/logind-stand-in.py) on a private bus that stands for the
// system bus for the scope's length (DBUS_SYSTEM_BUS_ADDRESS), with every
// Inhibit call and every release of a lock written down.
#include "support/SeamScopes.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class LogindStandIn {
public:
    enum class Mode {
        Grant,  // hands out the lock
        Refuse, // AccessDenied, as for a session that may not block sleep
        Absent, // a system bus with no login manager on it
    };

    // Why the stand-in cannot run here (no dbus-daemon, no python3-dbus);
    // empty when it can.
    static std::string WhyUnavailable();

    explicit LogindStandIn(Mode mode);
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    // True once its bus is up and DBUS_SYSTEM_BUS_ADDRESS names it.
    bool Ready() const { return m_ready; }
    // What it was asked and what it saw released so far, in order.
    std::vector<std::string> Calls() const;
    // How many locks it has handed out that are still held.
    int Held() const;
    // Waits until no lock is held, for at most ten times what a quiet
    // machine takes; true when none is.
    bool WaitUntilNoneHeld() const;

private:
    TempDir m_dir;
    std::string m_calls = m_dir / "calls";
    SavedEnv m_systemBus{"DBUS_SYSTEM_BUS_ADDRESS"};
    std::unique_ptr<ChildProcess> m_service;
    bool m_ready = false;
};
