#pragma once
#include <cstddef>
#include <string_view>

// The longest prefix of text that fits in maxBytes without splitting a character.
size_t Utf8PrefixLength(std::string_view text, size_t maxBytes);

// Copies text into a buffer of bufferSize bytes, zero-terminated, cut at a
// character boundary.
void CopyUtf8Bounded(char* buffer, size_t bufferSize, std::string_view text);
