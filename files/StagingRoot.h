#pragma once
// The staging folder of one run, opened once at the run's start by a walk
// down from its base folder (the program's folder or the user's cache folder)
// that follows no link: each folder below the base is opened relative to the
// one above it, made when missing, and must be this user's with no other
// account able to write it. Whatever the run keeps there is reached through
// that descriptor (Path() names the opened folder, not a path anyone could
// swap), and what it removes there is removed through descriptors too: a
// link planted at any level or name leads nothing to a file elsewhere.
#include "platform/FileDescriptor.h"
#include "platform/ProgramFolder.h"

#include <string>

class StagingRoot {
public:
    // Walks down from place.base to place.folder; false, with Why(), when a
    // folder on the way is a link, no folder, another account's, or can be
    // written by other accounts (the base may also be root's).
    bool Open(const StagingPlace& place);
    // Open in two steps, for a run that takes its lock beside the staging
    // folder before it makes anything there: the walk down to the folder
    // that holds it (Parent()), then the staging folder itself.
    bool OpenParent(const StagingPlace& place);
    bool OpenStaging();
    void Close();

    bool IsOpen() const { return m_folder.IsOpen() && m_last.empty(); }
    const std::string& Why() const { return m_why; }
    int Get() const { return m_folder.Get(); }
    // The opened folder as a path, ending with '/' (for the libraries that
    // take paths): /proc/self/fd/N/, which leads to this folder whatever
    // happens to the names above it.
    std::string Path() const { return m_folder.Path() + "/"; }
    // The folder that holds the staging folder, and the name of the run's
    // lock there.
    int Parent() const { return m_parent.Get(); }
    const std::string& LockName() const { return m_lockName; }

    // Makes name an empty folder of this user's: whatever had the name goes
    // first (a link as a link, a tree through descriptors). False with why.
    bool MakeEmptyFolder(const std::string& name, std::string& why) const;
    // Makes name a folder of this user's when it is none (a link or a file in
    // its place is removed first).
    bool EnsureFolder(const std::string& name) const;
    // Removes name and everything below it without following any link.
    bool RemoveTree(const std::string& name) const;

private:
    bool OpenBase(const std::string& base);
    bool StepDown(const std::string& name, const std::string& path);

    FileDescriptor m_parent;
    FileDescriptor m_folder;
    // Between the two steps: the staging folder's name and path.
    std::string m_last;
    std::string m_lastPath;
    std::string m_lockName;
    std::string m_why;
};

// Removes the entry name of the folder dir and, for a folder, all below it,
// never through a link (a link is removed itself). False with errno set when
// something stays.
bool RemoveTreeAt(int dir, const std::string& name);
