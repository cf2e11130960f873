// Downloads a large file from the local test server through DownloadFile and
// through `curl -o`, best of three each.
//   download_bench [MiB]   (default 200)
#include "BenchClock.h"
#include "net/HttpDownload.h"
#include "support/HttpTestServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const long long bytes = mib * 1024 * 1024;
    HttpTestServer server;
    TempDir dir;
    // The size travels in the path as a byte count: 200 MiB asks for /large/209715200.
    const std::string url = server.Url("/large/" + std::to_string(bytes));
    const std::string local = dir / "large.bin";

    int result = 0;
    // The status leaves the timed lambda through a captured variable, so checking and reporting it
    // stay outside the measured time.
    double ours = BestSeconds(3, [&] { result = DownloadFile(url, local); });
    if (result != 200) {
        std::fprintf(stderr, "DownloadFile gave %d\n", result);
        return 1;
    }
    int curlStatus = 0;
    // Writes to the same local path as the runs above, so both sides fill the same file. The time
    // includes starting the curl process, and -s keeps its progress meter out of the output.
    double theirs = BestSeconds(3, [&] { curlStatus = RunProgram({"curl", "-s", "-o", local, url}); });
    if (curlStatus != 0) {
        std::fprintf(stderr, "curl failed with %d\n", curlStatus);
        return 1;
    }
    std::printf("download of %lld MiB from 127.0.0.1\n", mib);
    PrintComparison("DownloadFile", "curl -o", static_cast<double>(bytes), ours, theirs);
    PrintPeakMemory();
    return 0;
}
