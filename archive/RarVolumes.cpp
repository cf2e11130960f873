/*
 * Follows a RAR set from volume to volume by alternating two steps: the last bytes of the current
 * file are tested for an end block that announces another, and the next path is then derived from
 * the current one's spelling. The block is found by its place at the very end of the file and
 * confirmed by its checksum, so the archive is not parsed from the front. No state is kept between
 * calls.
 */
#include "archive/RarVolumes.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bitwise, without a table: 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch.
std::uint32_t Crc32(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads little-endian by starting at the highest byte: 0D 00 gives 13. More than four bytes would
// overflow the result.
std::uint32_t Le(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// RAR 5: CRC32, size 3, type 5, header flags 0, end flags (bit 0: more follow).
bool Rar5AnnouncesMore(const unsigned char* tail, std::size_t size)
{
    if (size < 8)
        return false;
    const unsigned char* block = tail + size - 8;
    return block[4] == 3 && block[5] == 5 && block[6] == 0 && Le(block, 4) == Crc32(block + 4, 4) &&
           (block[7] & 1) != 0;
}

// RAR 4: CRC16, type 0x7B, flags, size; optional data CRC and volume number.
bool Rar4AnnouncesMore(const unsigned char* tail, std::size_t size)
{
    // The two optional fields take 4 and 2 bytes, so the block is 7, 9, 11 or 13 long; a guess
    // counts only if the block's own size field agrees.
    for (std::size_t blockSize : {7u, 9u, 11u, 13u}) {
        if (size < blockSize)
            continue;
        const unsigned char* block = tail + size - blockSize;
        if (block[2] == 0x7B && Le(block + 5, 2) == blockSize &&
            Le(block, 2) == (Crc32(block + 2, blockSize - 2) & 0xFFFFu))
            return (Le(block + 3, 2) & 1) != 0;
    }
    return false;
}

} // namespace

std::string NextVolumeName(const std::string& path)
{
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto allDigits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string folded = lower(path);
    if (folded.size() > 4 && folded.ends_with(".rar")) {
        const std::string stem = path.substr(0, path.size() - 4);
        // Without a match digitsAt wraps round, but it goes unused because part is tested first.
        const std::size_t part = folded.rfind(".part", stem.size());
        const std::size_t digitsAt = part + 5;
        if (part != std::string::npos && allDigits(std::string_view(stem).substr(digitsAt))) {
            const std::string digits = stem.substr(digitsAt);
            char next[32];
            // The old digit count is the minimum width: 09 becomes 10, 001 becomes 002, and 9
            // grows to 10.
            std::snprintf(next, sizeof next, "%0*lu", static_cast<int>(digits.size()), std::stoul(digits) + 1);
            return stem.substr(0, digitsAt) + next + path.substr(path.size() - 4);
        }
        return stem + (path.back() == 'R' ? ".R00" : ".r00");
    }
    const std::size_t size = path.size();
    if (size > 4 && path[size - 4] == '.' && folded[size - 3] == 'r' &&
        allDigits(std::string_view(path).substr(size - 2))) {
        const int number = std::stoi(path.substr(size - 2)) + 1;
        if (number > 99)
            return {};
        char next[16];
        std::snprintf(next, sizeof next, "%02d", number);
        return path.substr(0, size - 2) + next;
    }
    return {};
}

bool PathExistsAsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool EndBlockAnnouncesNextVolume(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<unsigned char, 16> tail{};
    struct stat info {};
    ssize_t got = 0;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // Sixteen bytes hold the longest block tested, 13; a shorter file is read from its start.
        off_t start =
            info.st_size > static_cast<off_t>(tail.size()) ? info.st_size - static_cast<off_t>(tail.size()) : 0;
        got = ::pread(fd, tail.data(), tail.size(), start);
    }
    ::close(fd);
    if (got <= 0)
        return false;
    auto size = static_cast<std::size_t>(got);
    return Rar5AnnouncesMore(tail.data(), size) || Rar4AnnouncesMore(tail.data(), size);
}

std::vector<std::string> ListVolumes(const std::string& first)
{
    std::vector<std::string> volumes{first};
    while (EndBlockAnnouncesNextVolume(volumes.back())) {
        std::string next = NextVolumeName(volumes.back());
        if (next.empty())
            break;
        // Added before the existence test, so that the caller learns which volume is missing.
        volumes.push_back(next);
        if (!PathExistsAsFile(next))
            break;
    }
    return volumes;
}
