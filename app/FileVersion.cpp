/*
 * Reads a dotted version strictly and formats it for display; the result is built aside and copied
 * only on success, so a failure leaves zeros.
 */
#include "app/FileVersion.h"

#include <charconv>
#include <cstdio>

bool ParseFileVersion(const std::string& text, FileVersion& version)
{
    version = {0, 0, 0, 0};
    FileVersion parsed = {0, 0, 0, 0};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t part = 0; part < parsed.size(); ++part) {
        auto [next, error] = std::from_chars(cursor, end, parsed[part]);
        // from_chars accepts a minus sign, so negatives need their own test.
        if (error != std::errc() || parsed[part] < 0 || parsed[part] > 65535)
            return false;
        cursor = next;
        if (cursor == end) {
            version = parsed;
            return true;
        }
        if (*cursor != '.')
            return false;
        ++cursor;
    }
    return false;
}

std::string FormatVersionText(const std::string& text)
{
    FileVersion version;
    ParseFileVersion(text, version);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "V %d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    return buffer;
}
