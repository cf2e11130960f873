// Fetches one URL into a file with DownloadFile, as a program started from
// the desktop menu does: for the tests of the desktop's proxy settings, which
// libproxy reads once in a program's life.
//   download_once URL LOCAL
// Prints "RESULT PROXY ROUTES" (PROXY "-" for none); a shown error goes to
// standard error.
#include "net/HttpDownload.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_once URL LOCAL\n");
        return 64;
    }
    DownloadOutcome outcome;
    const int result = DownloadFile(argv[1], argv[2], nullptr, {}, &outcome);
    std::printf("%d %s %d\n", result, outcome.proxy.empty() ? "-" : outcome.proxy.c_str(), outcome.routesTried);
    return 0;
}
