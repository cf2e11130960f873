#pragma once
// The addresses of the four files on the maker's download server. The host
// is a build setting (FENROW_DOWNLOAD_HOST); a run may name another one (a
// mirror, a test server).
#include <string>

struct DownloadAddresses {
    std::string uldb;     // the point data, over HTTP
    std::string uldbNv;   // the second point data file, over HTTPS
    std::string firmware; // the firmware image
    std::string archive;  // the resource archive

    // The four addresses on host[:port].
    static DownloadAddresses ForHost(const std::string& host);
};

// The host built into the program.
std::string DefaultDownloadHost();
