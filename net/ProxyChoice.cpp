#include "net/ProxyChoice.h"

#include <curl/curl.h>
#include <proxy.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <strings.h>

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts PartsOf(const std::string& url)
{
    UrlParts parts;
    CURLU* handle = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts.scheme = scheme;
        parts.host = host;
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(handle);
    return parts;
}

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// libcurl's order: the scheme's own variable (http_proxy only in lower case,
// since a CGI program's environment may carry a request's HTTP_PROXY
// header), then all_proxy.
std::string EnvironmentProxy(const std::string& scheme)
{
    std::string proxy;
    if (scheme == "http") {
        proxy = Variable("http_proxy");
    } else if (scheme == "https") {
        proxy = Variable("https_proxy");
        if (proxy.empty())
            proxy = Variable("HTTPS_PROXY");
    }
    if (proxy.empty())
        proxy = Variable("all_proxy");
    if (proxy.empty())
        proxy = Variable("ALL_PROXY");
    return proxy;
}

// no_proxy as libcurl reads it for host names: "*", or a list of names
// each of which covers itself and the names below it (a leading dot or not).
bool EnvironmentExempts(const std::string& host)
{
    std::string list = Variable("no_proxy");
    if (list.empty())
        list = Variable("NO_PROXY");
    if (list == "*")
        return true;
    std::istringstream entries(list);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const auto first = entry.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        if (entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty() || entry.size() > host.size())
            continue;
        const std::string tail = host.substr(host.size() - entry.size());
        if (::strcasecmp(tail.c_str(), entry.c_str()) == 0 &&
            (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

// One factory for the program's life, never freed: making one loads
// libproxy's plugins (and, on GNOME, starts its settings reader), and the
// PAC plugin's JavaScript engine can neither be made a second time nor torn
// down safely at exit while its own threads run. It is not safe for two
// threads at once.
class DesktopProxies {
public:
    static std::vector<std::string> For(const std::string& url)
    {
        static DesktopProxies* const desktop = new DesktopProxies;
        const std::lock_guard lock(desktop->m_mutex);
        std::vector<std::string> proxies;
        if (desktop->m_factory == nullptr)
            return proxies;
        char** listed = px_proxy_factory_get_proxies(desktop->m_factory, url.c_str());
        for (char** it = listed; it != nullptr && *it != nullptr; ++it)
            proxies.emplace_back(*it);
        px_proxy_factory_free_proxies(listed);
        return proxies;
    }

private:
    DesktopProxies() : m_factory(px_proxy_factory_new()) {}

    std::mutex m_mutex;
    pxProxyFactory* const m_factory;
};

// libproxy's names for what libcurl can go through; nothing for the others.
void TakeDesktopProxy(const std::string& listed, std::vector<ProxyRoute>& routes)
{
    if (listed == "direct://") {
        routes.push_back({});
        return;
    }
    const auto separator = listed.find("://");
    if (separator == std::string::npos)
        return;
    const std::string scheme = listed.substr(0, separator);
    const std::string rest = listed.substr(separator);
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") {
        routes.push_back({listed});
        return;
    }
    // libproxy's SOCKS of no given version: the one PAC and the desktops mean.
    if (scheme == "socks")
        routes.push_back({"socks5" + rest});
}

} // namespace

std::string ProxyRoute::ForLog() const
{
    if (proxy.empty())
        return {};
    const auto start = proxy.find("://");
    const auto from = start == std::string::npos ? 0 : start + 3;
    const auto at = proxy.find('@', from);
    if (at == std::string::npos || proxy.find('/', from) < at)
        return proxy;
    return proxy.substr(0, from) + proxy.substr(at + 1);
}

std::vector<ProxyRoute> ProxyRoutesFor(const std::string& url)
{
    const UrlParts parts = PartsOf(url);
    const std::string fromEnvironment = EnvironmentProxy(parts.scheme);
    if (!fromEnvironment.empty()) {
        if (EnvironmentExempts(parts.host))
            return {ProxyRoute{{}, true}};
        return {ProxyRoute{fromEnvironment, true}};
    }
    std::vector<ProxyRoute> routes;
    for (const std::string& listed : DesktopProxies::For(url))
        TakeDesktopProxy(listed, routes);
    if (routes.empty())
        routes.push_back({});
    return routes;
}
