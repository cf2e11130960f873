// Downloads a large file from the local test server through DownloadFile and
// through `curl -o`, best of five each, the two taking turns (a load that
// comes and goes on a shared machine then weighs on both alike). The file is served as the mirror
// serves one (with its ETag and Last-Modified), so that DownloadFile keeps
// its record and takes the SHA-256 of the body as it would for a real one;
// the copy and its record are removed before each run, so that every run
// fetches the whole file.
//   download_bench [MiB]   (default 200)
#include "BenchClock.h"
#include "net/DownloadRecord.h"
#include "net/HttpDownload.h"
#include "support/HttpTestServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kRounds = 5;

// Seconds of one download into a folder emptied first; -1 when it failed.
double TimedDownload(const std::string& local, const std::function<bool()>& download)
{
    std::filesystem::remove(local);
    DownloadRecord::Forget(local);
    bool ok = false;
    const double seconds = BestSeconds(1, [&] { ok = download(); });
    return ok ? seconds : -1;
}

// Written a MiB at a time: the benchmark's own memory stays small.
void WriteLargeFile(const std::string& path, long long bytes)
{
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 % 251);
    std::ofstream out(path, std::ios::binary);
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min(left, static_cast<long long>(block.size()))));
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const long long bytes = mib * 1024 * 1024;
    HttpTestServer server;
    WriteLargeFile(server.Root() / "large.bin", bytes);
    TempDir dir;
    const std::string url = server.Url("/large.bin");
    const std::string local = dir / "large.bin";

    int result = 0;
    int curlStatus = 0;
    double ours = 1e30;
    double theirs = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double our = TimedDownload(local, [&] { return (result = DownloadFile(url, local)) == 200; });
        if (our < 0 || !DownloadRecord::Read(local)) {
            std::fprintf(stderr, "DownloadFile gave %d%s\n", result, result == 200 ? " and kept no record" : "");
            return 1;
        }
        const double their = TimedDownload(local, [&] {
            return (curlStatus = RunProgram({"curl", "-s", "-o", local, url})) == 0;
        });
        if (their < 0) {
            std::fprintf(stderr, "curl failed with %d\n", curlStatus);
            return 1;
        }
        ours = std::min(ours, our);
        theirs = std::min(theirs, their);
    }
    std::printf("download of %lld MiB from 127.0.0.1 (a file with validators: its SHA-256 taken)\n", mib);
    PrintComparison("DownloadFile", "curl -o", static_cast<double>(bytes), ours, theirs, 1.0);
    PrintPeakMemory();
    return 0;
}
