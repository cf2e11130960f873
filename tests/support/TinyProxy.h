#pragma once
// A real HTTP proxy for the tests (Debian's tinyproxy), listening on a free
// port, its log kept: which requests passed it (plain HTTP as "GET
// http://host:port/path", HTTPS as "CONNECT host:port"). It may run inside a
// network namespace of the test's own, on an address there.
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

class TinyProxy {
public:
    // address: where it listens; netns: the namespace it runs in (empty: this one).
    explicit TinyProxy(const std::string& address = "127.0.0.1", const std::string& netns = {});

    // Why the tests of a proxy cannot run here; empty when they can.
    static std::string UnavailableReason();

    std::string Url() const { return "http://" + HostPort(); }
    std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
    int Port() const { return m_port; }
    // The request lines it took, in order: "GET http://...", "CONNECT host:port".
    std::vector<std::string> Requests() const;

private:
    bool Start(int port, const std::string& netns);

    TempDir m_dir;
    std::string m_address;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};
