#include "net/KeptDownload.h"

#include "net/FileDigest.h"
#include "platform/FileDescriptor.h"

#include <cctype>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

struct ContentRange {
    long long first = -1;
    long long last = -1;
    long long total = -1;
};

// Digits only, no sign, no blanks, small enough for a long long.
bool ParseNumber(const std::string& text, long long& number)
{
    // Eighteen digits always fit a long long, whose maximum has nineteen, so std::stoll cannot
    // throw here; it would throw on empty text.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoll(text);
    return true;
}

// "bytes FIRST-LAST/TOTAL", the only form a 206 of one range carries.
std::optional<ContentRange> ParseContentRange(const std::string& value)
{
    constexpr const char* kUnit = "bytes ";
    if (value.size() <= 6 || ::strncasecmp(value.c_str(), kUnit, 6) != 0)
        return std::nullopt;
    const std::string positions = value.substr(6);
    const auto dash = positions.find('-');
    const auto slash = positions.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    // "bytes 400-999/1000" gives 400, 999 and 1000; an unknown total, sent as "*", is refused.
    if (!ParseNumber(positions.substr(0, dash), range.first) ||
        !ParseNumber(positions.substr(dash + 1, slash - dash - 1), range.last) ||
        !ParseNumber(positions.substr(slash + 1), range.total))
        return std::nullopt;
    return range;
}

// An answer that sends a validator other than the recorded one is of
// another file, whatever it claims.
bool Differs(const std::string& sent, const std::string& recorded)
{
    // A validator missing on either side contradicts nothing, so it does not count as a
    // difference.
    return !sent.empty() && !recorded.empty() && sent != recorded;
}

// Header names are compared without regard to case.
bool SameName(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size() && ::strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

// The address after its scheme ("host/path" of "https://host/path"); empty
// for one of neither http nor https.
std::string AddressWithoutScheme(const std::string& url)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.starts_with(scheme))
            return url.substr(scheme.size());
    }
    return {};
}

} // namespace

void AnswerHead::TakeLine(std::string_view line)
{
    // Clears what a redirect's head left behind, so its ETag is not taken for the file's. The
    // status and content length are cleared too and not read from the lines here, so they have to
    // be filled in after the last status line.
    if (line.starts_with("HTTP/")) {
        *this = AnswerHead{};
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    // Also strips the CR LF that ends a raw header line, which would otherwise make equal
    // validators compare unequal.
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    if (SameName(name, "etag"))
        etag = value;
    else if (SameName(name, "last-modified"))
        lastModified = value;
    else if (SameName(name, "date"))
        date = value;
    else if (SameName(name, "content-range"))
        contentRange = value;
}

KeptDownload::KeptDownload(const std::string& url, const StagingFolder& folder, const std::string& name)
    : m_record(DownloadRecord::Read(folder, name))
{
    if (!m_record)
        return;
    m_otherScheme = m_record->url != url && AddressWithoutScheme(m_record->url) == AddressWithoutScheme(url) &&
                    !AddressWithoutScheme(url).empty();
    if (m_record->url != url && !m_otherScheme)
        return;
    if (!HoldsTheRecordedBytes(folder, name)) {
        struct stat there {};
        m_distrusted = folder.Stat(name, there); // something other than what was kept
        return;
    }
    const long long kept = m_record->kept;
    if (kept == m_record->length) {
        m_ask = Ask::IfChanged;
        m_keptLength = kept;
    } else if (kept > 0 && !m_record->RangeValidator().empty()) {
        m_ask = Ask::Rest;
        m_keptLength = kept;
    }
}

// Read through the folder without following a link, as a regular file of
// this user's; its first bytes against the record's SHA-256. A complete file
// must hold nothing more; a part may (what was written after the record).
bool KeptDownload::HoldsTheRecordedBytes(const StagingFolder& folder, const std::string& name)
{
    const FileDescriptor file(folder.OpenOwnFile(name, O_RDONLY));
    if (!file.IsOpen() || ::fstat(file.Get(), &m_checked) != 0)
        return false;
    const long long size = static_cast<long long>(m_checked.st_size);
    if (size < m_record->kept || (m_record->kept == m_record->length && size != m_record->kept))
        return false;
    return m_keptDigest.AddFile(file.Get(), m_record->kept) && m_keptDigest.Hex() == m_record->sha256;
}

std::vector<std::string> KeptDownload::RequestHeaders() const
{
    std::vector<std::string> headers;
    if (m_ask == Ask::IfChanged) {
        if (!m_record->etag.empty())
            headers.push_back("If-None-Match: " + m_record->etag);
        if (!m_record->lastModified.empty())
            headers.push_back("If-Modified-Since: " + m_record->lastModified);
    } else if (m_ask == Ask::Rest) {
        // 400 kept bytes are numbers 0 to 399, so the rest starts at "bytes=400-". If-Range makes
        // the server send the whole file with a 200 when its validator no longer matches.
        headers.push_back("Range: bytes=" + std::to_string(m_keptLength) + "-");
        headers.push_back("If-Range: " + m_record->RangeValidator());
    }
    return headers;
}

KeptDownload::Use KeptDownload::Judge(const AnswerHead& head) const
{
    if (m_ask == Ask::Whole || head.status == 200)
        return Use::AsWhole;
    // Kept from the other scheme: only an answer that names the recorded
    // version says it is the same file.
    if (m_otherScheme && !NamesTheRecordedVersion(head) && (head.status == 304 || head.status == 206))
        return Use::StartOver;
    if (m_ask == Ask::IfChanged && head.status == 304)
        return Use::Unchanged;
    if (m_ask == Ask::Rest && head.status == 206 && ContinuesKeptPart(head))
        return Use::Append;
    // A partial answer that does not continue the kept part, a 304 for a
    // copy that is not complete, a range the server cannot serve, a failed
    // precondition: none of them is about the file as a whole.
    if (head.status == 206 || head.status == 304 || head.status == 412 || head.status == 416)
        return Use::StartOver;
    return Use::AsWhole;
}

bool KeptDownload::NamesTheRecordedVersion(const AnswerHead& head) const
{
    return (!head.etag.empty() && head.etag == m_record->etag) ||
           (!head.lastModified.empty() && head.lastModified == m_record->lastModified);
}

bool KeptDownload::ContinuesKeptPart(const AnswerHead& head) const
{
    const std::optional<ContentRange> range = ParseContentRange(head.contentRange);
    // With 400 of 1000 bytes kept, only 400-999/1000 passes; a range that stops earlier would
    // leave the file short.
    if (!range || range->first != m_keptLength || range->total != m_record->length || range->last != range->total - 1)
        return false;
    // In that example the body must be 600 bytes; -1 means no length was sent and is let through.
    if (head.contentLength >= 0 && head.contentLength != range->total - range->first)
        return false;
    return !Differs(head.etag, m_record->etag) && !Differs(head.lastModified, m_record->lastModified);
}
