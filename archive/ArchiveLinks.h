#pragma once
// The links of one archive, turned into plain files once every entry is out.
// The card's FAT32 holds no links, and a link copied as such would reach it
// empty or not at all, so each link gets the content of the regular file of
// the same archive it leads to. A link that leads anywhere else (out of the
// archive, to a folder, to nothing, round in a loop) fails the unpack.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ArchiveLinks {
public:
    // Stored names use '/' and never hold "..": the extractor has checked them.
    void AddFile(const std::string& storedName);
    // A hard link's target is a stored name; a symbolic link's is relative to
    // the link's own folder. False when the target is empty.
    bool AddLink(const std::string& storedName, const std::string& target, bool hard);

    // Writes every link, in archive order, as a copy of the file it leads to
    // under folder (ending with '/'); written gets each link's stored name.
    // False at the first link that leads to no regular file of the archive.
    bool WriteContents(const std::string& folder, const std::function<void(const std::string&)>& written) const;

private:
    struct Link {
        std::string target;
        bool hard;
    };

    std::optional<std::string> FileBehind(const std::string& storedName) const;
    std::optional<std::string> Next(const std::string& storedName, const Link& link) const;

    std::set<std::string> m_files;
    std::map<std::string, Link> m_links;
    std::vector<std::string> m_order;
};
