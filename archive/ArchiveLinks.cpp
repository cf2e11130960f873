#include "archive/ArchiveLinks.h"

#include <filesystem>

namespace {

// Folds "." and ".." and empty components away; nothing when the path is
// absolute or climbs above the archive's root.
std::optional<std::string> Normalised(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    if (joined.empty())
        return std::nullopt;
    return joined;
}

std::string FolderOf(const std::string& storedName)
{
    std::size_t slash = storedName.rfind('/');
    return slash == std::string::npos ? std::string() : storedName.substr(0, slash + 1);
}

} // namespace

void ArchiveLinks::AddFile(const std::string& storedName)
{
    // A later entry of the same name replaces an earlier one, as on disk.
    std::string name = Normalised(storedName).value_or(storedName);
    m_links.erase(name);
    m_files.insert(name);
}

bool ArchiveLinks::AddLink(const std::string& storedName, const std::string& target, bool hard)
{
    std::optional<std::string> name = Normalised(storedName);
    if (!name || target.empty())
        return false;
    m_files.erase(*name);
    if (m_links.count(*name) == 0)
        m_order.push_back(*name);
    m_links[*name] = Link{target, hard};
    return true;
}

bool ArchiveLinks::WriteContents(const std::string& folder,
                                 const std::function<void(const std::string&)>& written) const
{
    namespace fs = std::filesystem;
    for (const std::string& name : m_order) {
        if (m_links.count(name) == 0)
            continue; // replaced by a later file of the same name
        std::optional<std::string> file = FileBehind(name);
        if (!file)
            return false;
        std::error_code error;
        const fs::path destination = folder + name;
        fs::create_directories(destination.parent_path(), error);
        if (error || !fs::copy_file(folder + *file, destination, fs::copy_options::overwrite_existing, error))
            return false;
        written(name);
    }
    return true;
}

// Follows links until a regular file of the archive; a chain longer than the
// number of links has gone round a loop.
std::optional<std::string> ArchiveLinks::FileBehind(const std::string& storedName) const
{
    std::optional<std::string> name = storedName;
    for (std::size_t step = 0; name && step <= m_links.size(); ++step) {
        if (m_files.count(*name) != 0)
            return name;
        auto link = m_links.find(*name);
        if (link == m_links.end())
            return std::nullopt; // dangling, or a folder
        name = Next(*name, link->second);
    }
    return std::nullopt;
}

std::optional<std::string> ArchiveLinks::Next(const std::string& storedName, const Link& link) const
{
    if (link.hard)
        return Normalised(link.target);
    if (link.target.front() == '/')
        return std::nullopt;
    return Normalised(FolderOf(storedName) + link.target);
}
