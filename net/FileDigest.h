#pragma once
// The SHA-256 of a file's bytes, to tell a kept download from one changed
// behind its record's back.
#include <optional>
#include <string>

// Lower-case hex of the SHA-256 of every byte of the open file fd, read from
// its start (the file position is left alone); none when a read fails.
std::optional<std::string> Sha256OfFile(int fd);
// The same of a text in memory.
std::string Sha256OfText(const std::string& text);
