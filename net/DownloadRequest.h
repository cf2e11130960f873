#pragma once
// The request of one download as libcurl makes it: the program's fixed
// settings (HTTP/1.0 GET, its headers, the time limits, the certificate
// checks, the redirects it follows) and the connect's one retry.
#include "net/DownloadEnd.h"
#include "net/HttpDownload.h"
#include "net/ProxyChoice.h"
#include "net/Transfer.h"

#include <string>

struct Fetched {
    DownloadEnd end;
    DownloadOutcome outcome;
    // Something of an answer was used (the local file touched): another
    // route must not be tried.
    bool answered = false;
    // libcurl's words for a transport failure, to be shown.
    std::string errorText;
};

// One request for what target.kept says to ask, by the route given, made
// again once when the connection could not be made.
Fetched Fetch(const Transfer::Target& target, const ProxyRoute& route, long stallSeconds);
