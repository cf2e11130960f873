#include "net/HttpsFirst.h"

#include "net/HttpsMemory.h"
#include "platform/StagingFolder.h"

#include <curl/curl.h>

#include <string_view>

namespace {

constexpr std::string_view kPlain = "http://";
constexpr std::string_view kSecure = "https://";

struct Address {
    std::string host; // with its port when the URL names one
    std::string path;
};

Address AddressOf(const std::string& url)
{
    Address address;
    CURLU* handle = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
        address.host = host;
        if (curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK)
            address.host += std::string(":") + port;
        address.path = path;
    }
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_url_cleanup(handle);
    return address;
}

bool IsConnectionFailure(const DownloadEnd& end)
{
    // An abort is left out, or stopping the HTTPS attempt could start a second download over plain
    // HTTP.
    return end.kind == DownloadEnd::Kind::Unreachable ||
           (end.kind == DownloadEnd::Kind::Transport && end.curlCode != CURLE_ABORTED_BY_CALLBACK);
}

// Why HTTPS did not bring the file, for the log.
std::string MissOf(const DownloadEnd& end, const std::string& errorText)
{
    if (end.kind == DownloadEnd::Kind::Status)
        return "HTTPS answered " + std::to_string(end.status);
    if (end.kind == DownloadEnd::Kind::Unreachable)
        return "nothing answered for HTTPS";
    return "HTTPS failed: " + errorText;
}

} // namespace

int DownloadHttpsFirst(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag,
                       const DownloadProgress& progress, DownloadOutcome* outcome, const DownloadErrorShow& showError,
                       long stallSeconds, long long ceiling)
{
    std::string name;
    const StagingFolder folder = StagingFolder::OfFile(localPath, name);
    HttpsMemory memory(folder);
    const Address address = AddressOf(url);
    const bool listedPlain = url.starts_with(kPlain);
    const std::string secure = listedPlain ? std::string(kSecure) + url.substr(kPlain.size()) : url;

    // Shown only where it ends the download: falling back has nothing to show.
    std::string errorText;
    DownloadOutcome ended;
    int result = DownloadFile(
        secure, localPath, abortFlag, progress, &ended, [&](const std::string& text) { errorText = text; },
        stallSeconds, ceiling);
    ended.scheme = "https";
    // A 404 is weighed against this path, a failed connection against the whole host: after
    // serving only /a, a host may still be asked plainly for /b on a 404, but not when the
    // connection fails.
    const bool missing = ended.end.kind == DownloadEnd::Kind::Status && ended.end.status == 404;
    if (ended.end.kind == DownloadEnd::Kind::Complete) {
        memory.Remember(address.host, address.path);
    } else if (listedPlain && ((missing && !memory.Served(address.host, address.path)) ||
                               (IsConnectionFailure(ended.end) && !memory.ServedAnything(address.host)))) {
        // Taken first, because the next call overwrites ended; scheme and httpsMiss are set after
        // it for the same reason.
        const std::string miss = MissOf(ended.end, errorText);
        result = DownloadFile(url, localPath, abortFlag, progress, &ended, showError, stallSeconds, ceiling);
        ended.scheme = "http";
        ended.httpsMiss = miss;
        errorText.clear();
    } else {
        ended.plainRefused = listedPlain && (missing || IsConnectionFailure(ended.end));
    }
    if (!errorText.empty())
        ShowDownloadError(showError, errorText);
    if (outcome != nullptr)
        *outcome = ended;
    return result;
}
