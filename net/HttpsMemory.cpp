#include "net/HttpsMemory.h"

#include "platform/StagingFolder.h"

#include <optional>
#include <sstream>

namespace {

// Far more than the four files of every mode of a few hosts.
constexpr std::size_t kLongestList = std::size_t{64} * 1024;

// A host or a path as a line can carry it: no blank, no line break.
bool IsWord(const std::string& text)
{
    return !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos;
}

} // namespace

HttpsMemory::HttpsMemory(const StagingFolder& folder) : m_folder(folder)
{
    const std::optional<std::string> text = folder.ReadSmallFile(kFileName, kLongestList);
    if (!text)
        return;
    std::istringstream lines(*text);
    for (std::string host, path; lines >> host >> path;)
        m_served.emplace(host, path);
}

bool HttpsMemory::Served(const std::string& host, const std::string& path) const
{
    return m_served.contains({host, path});
}

bool HttpsMemory::ServedAnything(const std::string& host) const
{
    const auto it = m_served.lower_bound({host, {}});
    return it != m_served.end() && it->first == host;
}

void HttpsMemory::Remember(const std::string& host, const std::string& path)
{
    if (!IsWord(host) || !IsWord(path) || !m_served.emplace(host, path).second)
        return;
    std::string text;
    for (const auto& [servedHost, servedPath] : m_served)
        text.append(servedHost).append(" ").append(servedPath).append("\n");
    (void)m_folder.WriteWholeFile(kFileName, text);
}
