#pragma once
// Whether anything answers at a URL's host and port at all, before a
// download tries it: a plain TCP connect, within the connect time limit per
// address.
#include <string>

bool IsReachable(const std::string& url);

struct ProxyRoute;
// The first hop of a route to url: the server itself, or the proxy (which a
// proxy-only network lets through where the server is out of reach).
bool IsReachable(const ProxyRoute& route, const std::string& url);
