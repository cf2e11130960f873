#pragma once
// Makes a folder the working folder of the calling thread alone for the
// scope's length (the thread first takes a working folder of its own,
// unshare(CLONE_FS)): a library that takes only paths is then given names
// relative to that opened folder, which no rename or link above it changes,
// while the other threads keep the process's working folder.
#include "platform/FileDescriptor.h"

#include <string>

class ThreadWorkingFolder {
public:
    // Enters the folder at path, whose last part must not be a link.
    explicit ThreadWorkingFolder(const std::string& path);
    // Goes back to the working folder the thread had.
    ~ThreadWorkingFolder();
    ThreadWorkingFolder(const ThreadWorkingFolder&) = delete;
    ThreadWorkingFolder& operator=(const ThreadWorkingFolder&) = delete;

    // False when the folder could not be entered (errno tells why); the
    // thread is then where it was.
    bool Entered() const { return m_entered; }

private:
    FileDescriptor m_previous;
    bool m_entered = false;
};
