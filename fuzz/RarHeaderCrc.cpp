/*
 * Walks an archive in memory from header to header and overwrites each stored checksum with one
 * computed from the header's present bytes. The leading signature picks the RAR 4 or RAR 5 walk,
 * and both step over the data a header announces to find the next one. A walk ends at the first
 * header that does not fit in the buffer; checksums rewritten before that stay.
 */
#include "fuzz/RarHeaderCrc.h"

#include <cstring>
#include <zlib.h>

namespace {

constexpr std::uint8_t kRar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint8_t kRar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

// Joined volumes: the next volume's signature where a header would start.
bool SkipSignature(const std::uint8_t* data, std::size_t size, std::size_t& pos, const std::uint8_t* signature,
                   std::size_t length)
{
    if (pos + length > size || std::memcmp(data + pos, signature, length) != 0)
        return false;
    pos += length;
    return true;
}

std::uint32_t ReadLe(const std::uint8_t* data, std::size_t bytes)
{
    // Lowest byte first: 0x34 0x12 gives 0x1234. The result has 32 bits, so bytes may be at most
    // 4.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

void WriteLe(std::uint8_t* data, std::uint32_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A variable-length integer at pos; false when it runs off the end.
bool ReadVint(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint64_t& value)
{
    // Seven bits per byte, lowest group first, with the top bit meaning that more follow: 0x96
    // 0x01 gives 22 + (1 << 7) = 150. Ten bytes without an end also fail.
    value = 0;
    for (int shift = 0; pos < size && shift < 64; shift += 7) {
        std::uint8_t byte = data[pos++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Block: HEAD_CRC u16, HEAD_TYPE u8, HEAD_FLAGS u16, HEAD_SIZE u16, and with
// flag 0x8000 a data size u32 right after.
void FixRar4(std::uint8_t* data, std::size_t size)
{
    std::size_t pos = sizeof kRar4Signature;
    while (pos + 7 <= size) {
        if (SkipSignature(data, size, pos, kRar4Signature, sizeof kRar4Signature))
            continue;
        std::size_t headSize = ReadLe(data + pos + 5, 2);
        // The size includes the seven fixed bytes. Refusing less keeps headSize - 2 from wrapping
        // and makes every pass move forward.
        if (headSize < 7 || pos + headSize > size)
            return;
        // The checksum is the low half of the CRC-32 and leaves out its own two bytes: a header of
        // 13 bytes is summed over its last 11.
        WriteLe(data + pos, Crc32(data + pos + 2, headSize - 2) & 0xFFFF, 2);
        std::uint64_t dataSize = 0;
        if ((ReadLe(data + pos + 3, 2) & 0x8000) != 0 && headSize >= 11)
            dataSize = ReadLe(data + pos + 7, 4);
        pos += headSize + dataSize;
    }
}

// Header: CRC32 u32, size vint, then that many bytes (type, flags, [extra
// size], [data size], ...); the data follows.
void FixRar5(std::uint8_t* data, std::size_t size)
{
    std::size_t pos = sizeof kRar5Signature;
    while (pos + 5 <= size) {
        if (SkipSignature(data, size, pos, kRar5Signature, sizeof kRar5Signature))
            continue;
        std::size_t sizeAt = pos + 4;
        std::size_t bodyAt = sizeAt;
        std::uint64_t headerSize = 0, type = 0, flags = 0, value = 0, dataSize = 0;
        if (!ReadVint(data, size, bodyAt, headerSize) || headerSize > size - bodyAt)
            return;
        std::size_t field = bodyAt;
        if (ReadVint(data, size, field, type) && ReadVint(data, size, field, flags)) {
            if ((flags & 0x1) != 0)
                ReadVint(data, size, field, value);
            if ((flags & 0x2) != 0)
                ReadVint(data, size, field, dataSize);
        }
        // The sum covers the size field as well as the body. With pos 8 and a one-byte size of 10,
        // sizeAt is 12, bodyAt 13 and end 23, so 11 bytes are summed.
        std::size_t end = bodyAt + static_cast<std::size_t>(headerSize);
        WriteLe(data + pos, Crc32(data + sizeAt, end - sizeAt), 4);
        // Compared with what remains, since adding a huge 64-bit size to end could wrap. The
        // header before cut-off data is already corrected.
        if (dataSize > size - end)
            return;
        pos = end + static_cast<std::size_t>(dataSize);
    }
}

} // namespace

void FixRarHeaderCrcs(std::uint8_t* data, std::size_t size)
{
    if (size >= sizeof kRar5Signature && std::memcmp(data, kRar5Signature, sizeof kRar5Signature) == 0)
        FixRar5(data, size);
    else if (size >= sizeof kRar4Signature && std::memcmp(data, kRar4Signature, sizeof kRar4Signature) == 0)
        FixRar4(data, size);
}
