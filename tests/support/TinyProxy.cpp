/*
 * Runs tinyproxy as a child process and learns about it through its log file alone: Start polls
 * the log to see whether the proxy listens, and Requests picks the request lines out of the same
 * file. Configuration and log live in m_dir, which is declared before m_process, so the process is
 * stopped before its folder is removed.
 */
#include "support/TinyProxy.h"

#include "support/FreePort.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "/usr/bin/tinyproxy";

} // namespace

TinyProxy::TinyProxy(const std::string& address, const std::string& netns) : m_address(address)
{
    // A port found free may be taken before the proxy binds it: another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Start(FreeLoopbackPort(), netns))
            return;
    }
    throw std::runtime_error("tinyproxy did not start:\n" + ReadTextFile(m_dir / "proxy.log"));
}

std::string TinyProxy::UnavailableReason()
{
    if (::access(kProgram, X_OK) != 0)
        return "no tinyproxy here (Debian's package tinyproxy)";
    return {};
}

bool TinyProxy::Start(int port, const std::string& netns)
{
    m_port = port;
    const std::string log = m_dir / "proxy.log";
    // Emptied before the proxy starts, or the polling below could take an earlier attempt's error
    // for this one's.
    WriteTextFile(log, "");
    WriteTextFile(m_dir / "proxy.conf",
                  "Port " + std::to_string(port) + "\nListen " + m_address + "\nTimeout 30\nLogFile \"" + log +
                      "\"\nLogLevel Info\nMaxClients 50\nAllow 0.0.0.0/0\nDisableViaHeader Yes\n");
    // With -d the proxy stays in the foreground, so the pid that ChildProcess holds is the proxy's
    // own.
    std::vector<std::string> command{kProgram, "-d", "-c", m_dir / "proxy.conf"};
    if (!netns.empty())
        command.insert(command.begin(), {"nsenter", "--net=/run/netns/" + netns});
    m_process = std::make_unique<ChildProcess>(command);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadTextFile(log);
        if (text.find("Accepting connections") != std::string::npos)
            return true;
        if (text.find("Could not create listening sockets") != std::string::npos ||
            text.find("Address already in use") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_process.reset();
    return false;
}

std::vector<std::string> TinyProxy::Requests() const
{
    std::istringstream log(ReadTextFile(m_dir / "proxy.log"));
    std::vector<std::string> requests;
    for (std::string line; std::getline(log, line);) {
        // A line ending in "Request (file descriptor 7): CONNECT host:443 HTTP/1.1" is cut after
        // "): " and then at its last space, which leaves "CONNECT host:443".
        const auto at = line.find("): ");
        if (line.find("Request (file descriptor") == std::string::npos || at == std::string::npos)
            continue;
        std::string request = line.substr(at + 3);
        requests.push_back(request.substr(0, request.rfind(' '))); // without the protocol version
    }
    return requests;
}
