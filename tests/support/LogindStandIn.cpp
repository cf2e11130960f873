/*
 * Starts a Python service as a child process, points DBUS_SYSTEM_BUS_ADDRESS at the bus address it
 * prints and learns of locks from the log it writes. A failed start does not throw but leaves
 * Ready() false. Held() and WaitUntilNoneHeld() both rest on Calls(), which rereads the log each
 * time.
 */
#include "support/LogindStandIn.h"

#include "support/HangDeadline.h"

#include "platform/Process.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

const char* ModeName(LogindStandIn::Mode mode)
{
    switch (mode) {
    case LogindStandIn::Mode::Grant:
        return "grant";
    case LogindStandIn::Mode::Refuse:
        return "refuse";
    case LogindStandIn::Mode::Absent:
        return "absent";
    }
    return "grant";
}

} // namespace

std::string LogindStandIn::WhyUnavailable()
{
    if (FindProgram("dbus-daemon").empty())
        return "no dbus-daemon";
    if (RunProgram({"/usr/bin/python3", "-c", "import dbus, gi"}) != 0)
        return "python3-dbus or python3-gi is not installed";
    return {};
}

LogindStandIn::LogindStandIn(Mode mode)
{
    // The log exists before the child starts, so Calls() has a file to read even when nothing was
    // asked yet.
    WriteTextFile(m_calls, "");
    m_service = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", SourcePath("tests/support/logind-stand-in.py"), m_calls, ModeName(mode)});
    // Without a "unix:" line within 30 seconds the variable keeps the value it had.
    const auto address = m_service->ReadLineWithin(std::chrono::seconds(30));
    if (!address || !address->starts_with("unix:"))
        return;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
    m_ready = true;
}

std::vector<std::string> LogindStandIn::Calls() const
{
    std::vector<std::string> calls;
    std::istringstream lines(ReadTextFile(m_calls));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

int LogindStandIn::Held() const
{
    // A refusal takes back what its Inhibit line added: Inhibit, Refused gives 0, while Inhibit,
    // Inhibit, Released gives 1.
    int held = 0;
    for (const std::string& call : Calls()) {
        if (call == "Released" || call == "Refused")
            --held;
        else if (call.starts_with("Inhibit "))
            ++held;
    }
    return held;
}

bool LogindStandIn::WaitUntilNoneHeld() const
{
    // A close is seen by the stand-in's loop at once on a quiet machine.
    const auto deadline = std::chrono::steady_clock::now() + kHangFactor * std::chrono::seconds(1);
    while (Held() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Held() == 0;
}
