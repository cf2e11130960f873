#pragma once
// A folder opened once, whose entries are opened relative to it and never
// through a symbolic link: a link planted in the folder (by anyone who could
// write it, or an earlier run's leftovers) must not lead a write, a read or a
// removal to a file elsewhere.
#include "platform/FileDescriptor.h"

#include <optional>
#include <string>
#include <sys/stat.h>

class StagingFolder {
public:
    // Opens the folder at path (its last part must not be a link).
    explicit StagingFolder(const std::string& path);
    // The folder of path and path's last part, for a file given by its path.
    static StagingFolder OfFile(const std::string& path, std::string& name);

    bool IsOpen() const { return m_folder.IsOpen(); }
    int Get() const { return m_folder.Get(); }
    const std::string& Path() const { return m_path; }

    // The entry itself, a link as a link; false when there is none.
    bool Stat(const std::string& name, struct stat& info) const;
    // An existing regular file of this user's, opened with flags (O_RDONLY,
    // O_WRONLY, ...); -1 for a link, anything else, or a file of another
    // account's.
    int OpenOwnFile(const std::string& name, int flags) const;
    // A new, empty file of this user's (open to read and write), put in place of whatever entry had
    // the name (a link is replaced, not followed); -1 when it cannot be made.
    int ReplaceWithNewFile(const std::string& name, mode_t mode = 0644) const;
    // Writes text into a new file and renames it over the entry name: a
    // reader sees the old file or the new one, never a part.
    bool WriteWholeFile(const std::string& name, const std::string& text) const;
    // A regular file of this user's of at most longest bytes; none when it is
    // missing, longer, or anything else.
    std::optional<std::string> ReadSmallFile(const std::string& name, std::size_t longest) const;
    // Removes the entry (a link itself, never what it leads to).
    void Remove(const std::string& name) const;
    // Bytes free for this user on the folder's file system; -1 when unknown.
    long long FreeBytes() const;

private:
    StagingFolder() = default;

    std::string m_path;
    FileDescriptor m_folder;
};

// The path as the user knows it: one that leads through an open folder
// (/proc/self/fd/N/...) named with that folder's own path, for logs and
// messages; any other path as it is.
std::string ShownPath(const std::string& path);
