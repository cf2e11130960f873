#pragma once
// Which files each host has served over HTTPS, kept in the staging folder
// beside the download records ("https.served": one "HOST PATH" a line, the
// host with its port as the program names it), so that a host that once
// served a path over HTTPS is never again asked for it over plain HTTP, and a
// host that served anything over HTTPS is not left for plain HTTP when its
// HTTPS fails (someone blocks or intercepts TLS). Read and written through
// the staging folder, never through a link.
#include <set>
#include <string>
#include <utility>

class StagingFolder;

class HttpsMemory {
public:
    // What the folder remembers (nothing when it holds no readable list).
    explicit HttpsMemory(const StagingFolder& folder);

    bool Served(const std::string& host, const std::string& path) const;
    bool ServedAnything(const std::string& host) const;
    // Remembers the pair (written at once; a failed write is forgotten with
    // the run, which only costs the protection of the next).
    void Remember(const std::string& host, const std::string& path);

    static constexpr const char* kFileName = "https.served";

private:
    const StagingFolder& m_folder;
    std::set<std::pair<std::string, std::string>> m_served;
};
