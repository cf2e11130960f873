/*
 * Turns what is known of a downloaded file into nine lines of text and back. Text lays the lines
 * out and Write stores them through the StagingFolder; Read undoes this in stages, first the check
 * sum, then the keys in their fixed order, then the values' ranges, and gives nullopt at the first
 * thing that does not fit. The overloads taking a path split it with StagingFolder::OfFile and
 * hand over to those taking a folder and a name. RangeValidator works on the fields alone and
 * picks what a resume may be asked with.
 */
#include "net/DownloadRecord.h"

#include "platform/StagingFolder.h"

#include <curl/curl.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Version 1 had no SHA-256: its records are no records now.
constexpr const char* kFirstLine = "Fenrow download record 2";
// The version line, seven values and the check line.
constexpr std::size_t kLineCount = 9;
constexpr const char* kRecordSuffix = ".download";
// Anything longer is not a record this program wrote (a header line is at most
// some KiB; the address is limited by the program).
constexpr std::size_t kLongestRecord = std::size_t{64} * 1024;

// The bytes are taken as unsigned char, so one above 0x7f is not sign-extended into the upper
// bits; the product wraps modulo 2^64. The zero-padded 16 digits matter because Read compares the
// sums as text.
std::string CheckSum(const std::string& text)
{
    std::uint64_t sum = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        sum ^= byte;
        sum *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, sum);
    return hex;
}

// The length 3 is given because the string would otherwise end at its null. A line break inside a
// value would shift the lines after it.
bool FitsOnALine(const std::string& value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// "key=value" with exactly that key.
bool TakeValue(const std::string& line, const char* key, std::string& value)
{
    // With the '=' in the prefix, a longer key that merely begins alike does not match. Further
    // '=' signs, as in an address's query, stay in the value.
    const std::string prefix = std::string(key) + "=";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = line.substr(prefix.size());
    return true;
}

bool ParseLength(const std::string& text, long long& length)
{
    // Eighteen digits at most stay below the largest long long, so stoll cannot throw. A minus
    // sign is refused, so a record written with a length still at -1 does not read back.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = std::stoll(text);
    return true;
}

bool IsSha256(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string DownloadRecord::RangeValidator() const
{
    // A weak ETag is passed over, not an end: the dates below may still serve.
    if (!etag.empty() && etag.rfind("W/", 0) != 0)
        return etag;
    if (lastModified.empty() || date.empty())
        return {};
    const time_t modified = curl_getdate(lastModified.c_str(), nullptr);
    const time_t answered = curl_getdate(date.c_str(), nullptr);
    // curl_getdate gives -1 for a date it cannot read. Modified at 10:00:00 and answered at
    // 10:00:05 differ by 5 and pass; within the same second the difference is 0 and nothing is
    // returned.
    if (modified < 0 || answered < 0 || answered - modified < 1)
        return {};
    return lastModified;
}

std::string DownloadRecord::PathFor(const std::string& localPath)
{
    return localPath + kRecordSuffix;
}

std::optional<DownloadRecord> DownloadRecord::Read(const std::string& localPath)
{
    std::string name;
    // The overload takes name by reference, so it sees what OfFile put there whichever argument is
    // evaluated first.
    return Read(StagingFolder::OfFile(localPath, name), name);
}

std::optional<DownloadRecord> DownloadRecord::Read(const StagingFolder& folder, const std::string& name)
{
    const std::optional<std::string> text = folder.ReadSmallFile(PathFor(name), kLongestRecord);
    // getline would accept a last line without its newline, and the sum's range below counts on
    // that newline being there.
    if (!text || text->empty() || text->back() != '\n')
        return std::nullopt;
    const std::vector<std::string> lines = SplitLines(*text);
    if (lines.size() != kLineCount || lines[0] != kFirstLine)
        return std::nullopt;
    // The sum covers every byte before the check line.
    const std::string& checkLine = lines[kLineCount - 1];
    std::string sum;
    // A check line of "check=" and 16 digits has 22 characters; with its newline, the last 23
    // bytes are left out of the sum.
    if (!TakeValue(checkLine, "check", sum) || sum != CheckSum(text->substr(0, text->size() - checkLine.size() - 1)))
        return std::nullopt;
    DownloadRecord record;
    std::string length;
    std::string kept;
    // The order is that of Text(). The etag, last-modified and date values may be empty, but their
    // lines must be there.
    if (!TakeValue(lines[1], "url", record.url) || !TakeValue(lines[2], "length", length) ||
        !TakeValue(lines[3], "kept", kept) || !TakeValue(lines[4], "etag", record.etag) ||
        !TakeValue(lines[5], "last-modified", record.lastModified) || !TakeValue(lines[6], "date", record.date) ||
        !TakeValue(lines[7], "sha256", record.sha256) || !ParseLength(length, record.length) ||
        !ParseLength(kept, record.kept))
        return std::nullopt;
    // kept equal to length is a complete file; more than length cannot be true of any.
    if (record.url.empty() || !record.HasValidators() || !IsSha256(record.sha256) || record.kept > record.length)
        return std::nullopt;
    return record;
}

std::string DownloadRecord::Text() const
{
    // Keys and order must match Read's, or records written here are refused there.
    std::string text = std::string(kFirstLine) + "\nurl=" + url + "\nlength=" + std::to_string(length) +
                       "\nkept=" + std::to_string(kept) + "\netag=" + etag + "\nlast-modified=" + lastModified +
                       "\ndate=" + date + "\nsha256=" + sha256 + "\n";
    return text + "check=" + CheckSum(text) + "\n";
}

bool DownloadRecord::Write(const std::string& localPath) const
{
    std::string name;
    return Write(StagingFolder::OfFile(localPath, name), name);
}

bool DownloadRecord::Write(const StagingFolder& folder, const std::string& name) const
{
    // The two numbers need no such check, as to_string yields no line breaks.
    for (const std::string* value : {&url, &etag, &lastModified, &date, &sha256}) {
        if (!FitsOnALine(*value))
            return false;
    }
    const std::string text = Text();
    // The same limit as in Read, so no record is stored that would be too long to load.
    if (text.size() > kLongestRecord)
        return false;
    return folder.WriteWholeFile(PathFor(name), text);
}

void DownloadRecord::Forget(const std::string& localPath)
{
    std::string name;
    Forget(StagingFolder::OfFile(localPath, name), name);
}

void DownloadRecord::Forget(const StagingFolder& folder, const std::string& name)
{
    folder.Remove(PathFor(name));
}
