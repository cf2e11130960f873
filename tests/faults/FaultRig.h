#pragma once
// Shared pieces of the fault cases: a download server holding the sample set
// whose files can be served wrongly, and a marked card.
#include "e2e/E2eRig.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The sample download set (scripts/make-sample-data) behind the local test
// server; paths are relative to its ftp/ folder.
class FaultServer {
public:
    explicit FaultServer(const HttpTestServer::Options& options = {});

    // Serves path wrongly in the way fault names (see scripts/fenrow_http.py).
    void Break(const std::string& path, const std::string& fault) const;
    void Answer(const std::string& path, int status) const;
    void Replace(const std::string& path, const std::string& bytes) const;
    std::string File(const std::string& path) const;
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const { return m_server.Requests(); }

    // The server's answers so far, with the body bytes each sent.
    std::vector<HttpTestServer::Answer> Answers() const { return m_server.Answers(); }

    std::string Host() const { return m_server.Host(); }
    // The environment entry that makes a client trust the server.
    std::string Trust() const { return "SSL_CERT_FILE=" + m_server.CaFile(); }
    const std::string& CaFile() const { return m_server.CaFile(); }

private:
    HttpTestServer m_server;
};

inline const std::map<std::string, std::string> kMarkedCard{{"keep-me.txt", "the user's own file"}};
void PutMarker(const VirtualCard& card);

// The arguments of a fenrow-cli run against server and card (mode last).
std::vector<std::string> CliArguments(const std::string& host, const VirtualCard& card, const std::string& mode);

bool Contains(const std::string& text, const std::string& part);

// Skips the test where loop devices and FUSE are out of reach.
class RigTest : public ::testing::Test {
protected:
    void SetUp() override;
};
