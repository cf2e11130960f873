/*
 * Runs a Python script as a child process and deals with it through files: what it serves and
 * switches such as .no-tls go into m_root, and its logs are read back from m_work. The constructor
 * blocks until the child's first line gives the port and the CA file, so a finished object can
 * hand out addresses at once. The log readers parse their file afresh at each call and keep
 * nothing between calls.
 */
#include "support/HttpTestServer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

HttpTestServer::HttpTestServer(const Options& options)
{
    std::vector<std::string> command{"python3", SourcePath("tests/support/http_test_server.py"), m_root.Path(),
                                     m_work.Path()};
    if (options.expiredCertificate)
        command.push_back("--expired");
    m_process = std::make_unique<ChildProcess>(command);
    // An empty line, or one that does not begin with a number, fails the extraction and ends in
    // the throw below.
    std::istringstream announced(m_process->ReadLine());
    if (!(announced >> m_port >> m_caFile))
        throw std::runtime_error("the test server did not start");
}

void HttpTestServer::AddFile(const std::string& path, const std::string& content) const
{
    std::filesystem::path local = m_root / path;
    std::filesystem::create_directories(local.parent_path());
    WriteTextFile(local.string(), content);
}

std::vector<std::string> HttpTestServer::Requests() const
{
    std::istringstream log(ReadTextFile(m_work / "requests.log"));
    std::vector<std::string> paths;
    for (std::string line; std::getline(log, line);)
        paths.push_back(line);
    return paths;
}

std::vector<std::string> HttpTestServer::SchemesAndPaths() const
{
    std::istringstream log(ReadTextFile(m_work / "schemes.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

void HttpTestServer::ServeOverHttpsOnly(const std::vector<std::string>& paths) const
{
    // Each call writes the whole list anew, so it replaces the paths of an earlier call instead of
    // adding to them.
    std::string list;
    for (const std::string& path : paths)
        list += path + "\n";
    WriteTextFile(m_root / ".https-paths", list);
}

void HttpTestServer::RefuseTls(bool refuse) const
{
    // The file's presence is the switch and its content does not matter. Removing it when it is
    // absent is no error, so false may be passed twice.
    if (refuse)
        WriteTextFile(m_root / ".no-tls", "");
    else
        std::filesystem::remove(m_root / ".no-tls");
}

std::vector<HttpTestServer::Answer> HttpTestServer::Answers() const
{
    // An answer is logged once it is sent, when its client may already have
    // gone on: a request without its answer yet gets a moment to catch up
    // (a request that is never answered, a stall, costs the moment).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::istringstream log(ReadTextFile(m_work / "answers.log"));
        std::vector<std::pair<std::size_t, Answer>> logged; // with its request's number
        std::size_t request = 0;
        for (Answer answer; log >> request >> answer.path >> answer.status >> answer.bytes;)
            logged.emplace_back(request, answer);
        // The requests are read after the answers, so one that arrives in between counts as still
        // open and causes another round. With 3 requests and 2 answers the loop sleeps 10 ms and
        // reads again; if the third never comes, the two are returned after 2 seconds.
        if (logged.size() >= Requests().size() || std::chrono::steady_clock::now() >= deadline) {
            // In the order of the requests, not of the threads that logged them.
            std::stable_sort(logged.begin(), logged.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<Answer> answers;
            answers.reserve(logged.size());
            for (auto& [number, answer] : logged)
                answers.push_back(std::move(answer));
            return answers;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
