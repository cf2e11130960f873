#include "net/Reachability.h"

#include "net/DownloadLimits.h"
#include "net/ProxyChoice.h"

#include <curl/curl.h>

#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A SOCKS proxy named without a port (libcurl knows no default for it).
constexpr const char* kSocksPort = "1080";

struct HostAndPort {
    std::string host;
    std::string port;
};

bool SplitUrl(const std::string& url, HostAndPort& out)
{
    CURLU* handle = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    // A proxy may come without its scheme, or with one libcurl's URLs do not know (socks5).
    const bool ok =
        curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        (void)curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        out.host = host;
        out.port = port != nullptr ? port : kSocksPort;
        // An IPv6 literal comes in brackets.
        if (out.host.size() > 2 && out.host.front() == '[')
            out.host = out.host.substr(1, out.host.size() - 2);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return ok;
}

bool ConnectWithin(const addrinfo& address, int timeoutMs)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&waiting, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0;
    }
    ::close(fd);
    return connected;
}

} // namespace

bool IsReachable(const ProxyRoute& route, const std::string& url)
{
    return IsReachable(route.IsDirect() ? url : route.proxy);
}

bool IsReachable(const std::string& url)
{
    HostAndPort target;
    if (!SplitUrl(url, target))
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &addresses) != 0)
        return false;
    bool reachable = false;
    for (const addrinfo* it = addresses; it != nullptr && !reachable; it = it->ai_next)
        reachable = ConnectWithin(*it, static_cast<int>(kConnectTimeoutMs));
    ::freeaddrinfo(addresses);
    return reachable;
}
