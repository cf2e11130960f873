/*
 * Runs the fault cases' server on files it can alter while the server is up. The constructor
 * generates the sample set into the served folder; afterwards a fault is just another file written
 * there, either beside the served one with a .fault or .status suffix, or over it. File reads from
 * the same folder, so expectations follow a replaced file too.
 */
#include "faults/FaultRig.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <stdexcept>

FaultServer::FaultServer(const HttpTestServer::Options& options) : m_server(options)
{
    if (RunProgram({SourcePath("scripts/make-sample-data"), m_server.Root().Path(), "--files", "40"}) != 0)
        throw std::runtime_error("make-sample-data failed");
}

void FaultServer::Break(const std::string& path, const std::string& fault) const
{
    m_server.AddFile("ftp/" + path + ".fault", fault);
}

void FaultServer::Answer(const std::string& path, int status) const
{
    m_server.AddFile("ftp/" + path + ".status", std::to_string(status));
}

void FaultServer::Replace(const std::string& path, const std::string& bytes) const
{
    m_server.AddFile("ftp/" + path, bytes);
}

std::string FaultServer::File(const std::string& path) const
{
    return ReadTextFile(m_server.Root() / ("ftp/" + path));
}

void PutMarker(const VirtualCard& card)
{
    // The names are appended to the root directly, and the marker is kept as a map so that a whole
    // card tree can be compared with it.
    for (const auto& [name, text] : kMarkedCard)
        WriteTextFile(card.Root() + name, text);
}

std::vector<std::string> CliArguments(const std::string& host, const VirtualCard& card, const std::string& mode)
{
    std::vector<std::string> args{"--host", host, "--drive", card.Root(), "--sysfs", card.Sysfs()};
    if (mode == "rebuild")
        args.push_back("--yes");
    args.push_back(mode);
    return args;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void RigTest::SetUp()
{
    std::string reason = RigUnavailableReason();
    // A skip raised in SetUp also keeps the test body from running.
    if (!reason.empty())
        GTEST_SKIP() << reason;
}
