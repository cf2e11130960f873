#pragma once
// The proxies the user chose for a URL, in the order to try them. A proxy
// named in the environment (http_proxy, https_proxy, all_proxy, as libcurl
// reads them, no_proxy included) is a terminal user's explicit choice and
// comes first; where the environment names none, the desktop's settings
// decide, through libproxy (GNOME's or KDE's proxy settings, an automatic
// configuration script where libproxy's PAC plugin is installed).
#include <string>
#include <vector>

struct ProxyRoute {
    // The proxy's URL as libcurl takes it; empty: straight to the server.
    std::string proxy;
    // libcurl finds it in the environment itself (and applies no_proxy).
    bool fromEnvironment = false;

    bool IsDirect() const { return proxy.empty(); }
    // The proxy without any user name or password in it, for the log.
    std::string ForLog() const;
};

// Never empty: a URL that nothing names a proxy for goes straight.
std::vector<ProxyRoute> ProxyRoutesFor(const std::string& url);
