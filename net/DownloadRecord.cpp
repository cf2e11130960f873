/*
 * Keeps a download's record as seven lines of text and accepts it back only when it is intact.
 * Write joins the fields, appends a sum over them and swaps the finished file into place. Read
 * checks size, final newline, line count and sum before it takes the fields apart, and any failure
 * yields no record. Both sides share the line order and CheckSum, so a change to one must be made
 * in the other.
 */
#include "net/DownloadRecord.h"

#include <curl/curl.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFirstLine = "Fenrow download record 1";
constexpr const char* kRecordSuffix = ".download";
// Anything longer is not a record this program wrote (a header line is at most
// some KiB; the address is limited by the program).
constexpr std::streamsize kLongestRecord = std::streamsize{64} * 1024;

std::string CheckSum(const std::string& text)
{
    std::uint64_t sum = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        sum ^= byte;
        sum *= 0x100000001b3ULL;
    }
    // Sixteen zero-padded digits and the terminator; Read compares the sum as text, so the padding
    // matters.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, sum);
    return hex;
}

bool FitsOnALine(const std::string& value)
{
    // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// "key=value" with exactly that key.
bool TakeValue(const std::string& line, const char* key, std::string& value)
{
    const std::string prefix = std::string(key) + "=";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = line.substr(prefix.size());
    return true;
}

bool ParseLength(const std::string& text, long long& length)
{
    // Eighteen digits always fit a long long, so std::stoll cannot throw. A sign is refused too,
    // so a record written with length -1 does not read back.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = std::stoll(text);
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte beyond the limit is asked for: 65536 bytes pass, while a count of 65537 shows the
    // file is too long.
    std::string text(static_cast<std::size_t>(kLongestRecord) + 1, '\0');
    in.read(text.data(), kLongestRecord + 1);
    if (in.bad() || in.gcount() > kLongestRecord)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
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
    // rfind at position 0 tests only the start of the tag.
    if (!etag.empty() && etag.rfind("W/", 0) != 0)
        return etag;
    if (lastModified.empty() || date.empty())
        return {};
    const time_t modified = curl_getdate(lastModified.c_str(), nullptr);
    const time_t answered = curl_getdate(date.c_str(), nullptr);
    // curl_getdate gives -1 for a date it cannot parse. Dates of 10:00:00 and 10:00:05 differ by 5
    // and pass; equal ones do not.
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
    const std::optional<std::string> text = ReadSmallFile(PathFor(localPath));
    // std::getline would hide a missing last newline, and the subtraction for the sum below counts
    // on it.
    if (!text || text->empty() || text->back() != '\n')
        return std::nullopt;
    const std::vector<std::string> lines = SplitLines(*text);
    if (lines.size() != 7 || lines[0] != kFirstLine)
        return std::nullopt;
    // The sum covers every byte before the check line.
    std::string sum;
    if (!TakeValue(lines[6], "check", sum) || sum != CheckSum(text->substr(0, text->size() - lines[6].size() - 1)))
        return std::nullopt;
    DownloadRecord record;
    std::string length;
    if (!TakeValue(lines[1], "url", record.url) || !TakeValue(lines[2], "length", length) ||
        !TakeValue(lines[3], "etag", record.etag) || !TakeValue(lines[4], "last-modified", record.lastModified) ||
        !TakeValue(lines[5], "date", record.date) || !ParseLength(length, record.length))
        return std::nullopt;
    if (record.url.empty() || !record.HasValidators())
        return std::nullopt;
    return record;
}

bool DownloadRecord::Write(const std::string& localPath) const
{
    // A line break inside a value would shift the lines after it.
    for (const std::string* value : {&url, &etag, &lastModified, &date}) {
        if (!FitsOnALine(*value))
            return false;
    }
    std::string text = std::string(kFirstLine) + "\nurl=" + url + "\nlength=" + std::to_string(length) +
                       "\netag=" + etag + "\nlast-modified=" + lastModified + "\ndate=" + date + "\n";
    text += "check=" + CheckSum(text) + "\n";
    if (static_cast<std::streamsize>(text.size()) > kLongestRecord)
        return false;

    const std::string path = PathFor(localPath);
    const std::string partial = path + ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing first makes a failed buffered write show in the stream's state before the
        // rename.
        out.flush();
        if (!out) {
            ::unlink(partial.c_str());
            return false;
        }
    }
    // Renaming within one folder replaces the old record in one step, so a reader never meets a
    // half-written one.
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

void DownloadRecord::Forget(const std::string& localPath)
{
    (void)::unlink(PathFor(localPath).c_str());
}
