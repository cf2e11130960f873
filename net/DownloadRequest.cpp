#include "net/DownloadRequest.h"

#include "net/DownloadLimits.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kConnectRetries = 1;
constexpr long kReceiveBufferBytes = 256L * 1024;
constexpr const char* kAcceptHeader =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UserAgent()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "Fenrow";
    const std::string name(path, static_cast<std::size_t>(length));
    return name.substr(name.rfind('/') + 1);
}

// The request's headers, freed with it.
class RequestHeaders {
public:
    explicit RequestHeaders(const KeptDownload& kept)
    {
        m_list = curl_slist_append(nullptr, kAcceptHeader);
        // Always from the server, never from a cache on the way.
        m_list = curl_slist_append(m_list, "Pragma: no-cache");
        for (const std::string& header : kept.RequestHeaders())
            m_list = curl_slist_append(m_list, header.c_str());
    }
    ~RequestHeaders() { curl_slist_free_all(m_list); }
    RequestHeaders(const RequestHeaders&) = delete;
    RequestHeaders& operator=(const RequestHeaders&) = delete;
    curl_slist* Get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

// One easy handle, cleaned up with its owner.
class CurlHandle {
public:
    CurlHandle() : m_curl(curl_easy_init()) {}
    ~CurlHandle()
    {
        if (m_curl != nullptr)
            curl_easy_cleanup(m_curl);
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* Get() const { return m_curl; }

private:
    CURL* m_curl;
};

void Configure(CURL* curl, const Transfer::Target& target, const ProxyRoute& route, const RequestHeaders& headers,
               const std::string& agent, long stallSeconds)
{
    const std::string& url = target.url;
    // libcurl reads the environment's proxy itself; any other route is set
    // (an empty proxy: none, whatever the environment says).
    if (!route.fromEnvironment)
        curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    // A Content-Length over the ceiling fails before the body; the body's own
    // count (Transfer) catches one without a length, or with a false one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(target.ceiling));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Blocks of 256 KiB instead of libcurl's 16: a sixteenth of the
    // reads, writes and callbacks on a fast line.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed as the Windows client does, never away from https.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Full certificate and host name checks; a private CA comes through the
    // usual OpenSSL variable.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
}

bool WorthRetrying(CURLcode code, const Transfer& transfer)
{
    return (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT) && transfer.NeverConnected();
}

} // namespace

Fetched Fetch(const Transfer::Target& target, const ProxyRoute& route, long stallSeconds)
{
    InitCurlOnce();
    const std::string agent = UserAgent();
    const RequestHeaders headers(target.kept);
    for (int attempt = 0;; ++attempt) {
        const CurlHandle curl;
        if (curl.Get() == nullptr)
            return {DownloadEnd::OfTransport(CURLE_FAILED_INIT), {}, false, curl_easy_strerror(CURLE_FAILED_INIT)};
        Transfer transfer(curl.Get(), target);
        Configure(curl.Get(), target, route, headers, agent, stallSeconds);
        transfer.Attach();
        const CURLcode code = curl_easy_perform(curl.Get());
        if (attempt < kConnectRetries && WorthRetrying(code, transfer))
            continue;
        Fetched fetched{transfer.Finish(code), transfer.Outcome(), transfer.Began(), {}};
        if (fetched.end.kind == DownloadEnd::Kind::Transport)
            fetched.errorText = transfer.ErrorText()[0] != '\0' ? transfer.ErrorText() : curl_easy_strerror(code);
        return fetched;
    }
}
