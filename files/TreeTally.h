#pragma once
// How many files a tree holds and how many bytes they take: what a copy or a
// check of the tree has to move, and what a format of a card would lose.
#include <string>

struct TreeTally {
    long long files = 0;
    long long bytes = 0;

    TreeTally& operator+=(const TreeTally& other)
    {
        files += other.files;
        bytes += other.bytes;
        return *this;
    }
};

// The regular files under path at every depth (path itself when it is a
// file); links are counted as files of their own length and not followed. A
// missing path or an unreadable folder counts for nothing.
TreeTally TallyTree(const std::string& path);
