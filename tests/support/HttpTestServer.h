#pragma once
// The local HTTP and HTTPS test server (http_test_server.py) on a free port
// of 127.0.0.1, serving the files under Root() and the special paths that the
// script lists. Its CA certificate is made fresh for every server.
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

class HttpTestServer {
public:
    struct Options {
        bool expiredCertificate = false; // its validity ended yesterday
    };
    HttpTestServer() : HttpTestServer(Options{}) {}
    explicit HttpTestServer(const Options& options);

    // host:port, as a run request's download host takes it.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://" + Host() + path;
    }
    const std::string& CaFile() const { return m_caFile; }
    // Files under this folder are served at their relative path.
    const TempDir& Root() const { return m_root; }
    void AddFile(const std::string& path, const std::string& content) const;
    // The paths requested so far, in order.
    std::vector<std::string> Requests() const;
    // The same after the scheme each came by: "https /ftp/SCDB/TW_ULDB.bin".
    std::vector<std::string> SchemesAndPaths() const;
    // Over HTTPS only these paths are served from now on, the others answer
    // 404 there (a server that offers plain HTTP alone for them).
    void ServeOverHttpsOnly(const std::vector<std::string>& paths) const;
    // From now on a TLS handshake is cut off (HTTPS fails), or no longer.
    void RefuseTls(bool refuse) const;
    // Each answer once it was sent: its status and the body bytes that went out.
    struct Answer {
        std::string path;
        int status = 0;
        long long bytes = 0;
    };
    std::vector<Answer> Answers() const;

private:
    TempDir m_root;
    TempDir m_work;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_caFile;
};
