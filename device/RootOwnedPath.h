#pragma once
// Whether a program file is root's alone: what may be handed to pkexec (or
// run by root) as the format helper. Root runs whatever the file holds when
// it runs, so nobody but root may be able to change the file or put another
// in its place: the file is root's and writable by no one else, and so is
// every folder above it, up to /. A root-owned folder with the sticky bit
// (/tmp) counts as safe: others may add their own names there but not
// rename or remove root's.
#include <string>

struct RootOwnedPath {
    // The path with every link resolved: what is to be run, so that the
    // folders checked are the ones the name goes through.
    std::string resolved;
    // Why it is not root's alone, in ASCII for the log; empty when it is.
    std::string why;

    static RootOwnedPath Check(const std::string& path);
};
