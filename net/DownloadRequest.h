#pragma once
// The request of one download as libcurl makes it: the program's fixed
// settings (HTTP/1.0 GET, its headers, the time limits, the certificate
// checks, the redirects it follows) and the connect's one retry.
#include "net/DownloadEnd.h"
#include "net/HttpDownload.h"
#include "net/Transfer.h"

#include <string>

struct Fetched {
    DownloadEnd end;
    DownloadOutcome outcome;
};

// One request for what target.kept says to ask, made again once when the
// connection could not be made. A transport failure is shown through
// showError (without it, on standard error) before it returns.
Fetched Fetch(const Transfer::Target& target, const DownloadErrorShow& showError, long stallSeconds);
