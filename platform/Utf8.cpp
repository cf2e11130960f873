/*
 * Shortens UTF-8 text to a byte limit by stepping back from the limit to the start of a character.
 */
#include "platform/Utf8.h"

#include <cstring>

namespace {

bool IsContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

size_t Utf8PrefixLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    size_t length = maxBytes;
    // text[length] is the first byte left out. For "aé" (3 bytes) and a limit of 2, it is é's
    // second byte, so length drops to 1.
    while (length > 0 && IsContinuationByte(text[length]))
        --length;
    return length;
}

void CopyUtf8Bounded(char* buffer, size_t bufferSize, std::string_view text)
{
    if (bufferSize == 0)
        return;
    // One byte is held back for the terminating zero.
    size_t length = Utf8PrefixLength(text, bufferSize - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
