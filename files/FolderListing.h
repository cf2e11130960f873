#pragma once
// One level of a folder, in the order the file system lists it.
#include <string>
#include <vector>

struct FolderEntry {
    std::string name;
    bool isFolder;
};

// The entries of a folder without "." and "..". The listing is read in full
// before the caller acts on it, so that deleting or creating entries while
// walking cannot make the file system skip or repeat one. A missing or
// unreadable folder lists nothing.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// folder + "/" + name: tree paths carry no trailing separator.
std::string JoinPath(const std::string& folder, const std::string& name);
