// Downloads kept and resumed, counted in the body bytes the server sent:
//
//  1. A file of --cut-mib MiB (100) that the server cuts off at half, then
//     fetched again through DownloadFile: the second call may fetch at most
//     the rest plus one block (1024 bytes, the transfer's read size).
//  2. A rebuild through fenrow-cli against the sample mirror whose copy
//     fails (the archive holds a file of --archive-mib MiB, more than the
//     64 MiB card takes), retried on a 256 MiB card: the retry may fetch none
//     of the unchanged archive. Then the mirror's archive changes (same size,
//     other bytes) and a third rebuild fetches it whole.
//
//   kept_download_bench [--cut-mib N] [--archive-mib N]
//
// Prints the bytes the server sent for each file of each run, then
// "key: value" lines for bench/run-all. Part 2 needs root (loop devices,
// mounting); without it, it is skipped with the reason.
#include "BenchClock.h"
#include "e2e/E2eRig.h"
#include "net/HttpDownload.h"
#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr long long kBlock = 1024;
const std::string kArchivePath = "/ftp/Ro_RES/RO_RES.rar";
const std::vector<std::string> kRebuildFiles = {"/ftp/SCDB/TW_ULDB.bin", "/ftp/SCDB/TW_ULDB_NV.bin", kArchivePath};

struct Options {
    long long cutMib = 100;
    long long archiveMib = 80;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--cut-mib")
            options.cutMib = std::atoll(argv[i + 1]);
        else if (arg == "--archive-mib")
            options.archiveMib = std::atoll(argv[i + 1]);
    }
    if (options.cutMib <= 0 || options.archiveMib <= 0 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s [--cut-mib N] [--archive-mib N]\n", argv[0]);
        std::exit(2);
    }
    return options;
}

double SecondsOf(const std::function<void()>& action)
{
    return BestSeconds(1, action);
}

void WriteRandomFile(const std::string& path, long long bytes, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (long long left = bytes; left > 0;) {
        for (auto& word : block)
            word = random();
        const auto size =
            static_cast<long long>(std::min<std::size_t>(block.size() * 8, static_cast<std::size_t>(left)));
        out.write(reinterpret_cast<const char*>(block.data()), size);
        left -= size;
    }
}

// Part 1: the server closes the connection half way; the next call resumes.
void CutDownload(const Options& options)
{
    const long long length = options.cutMib * 1024 * 1024;
    HttpTestServer server;
    TempDir dir;
    fs::create_directories(server.Root() / "ftp/Fw");
    WriteRandomFile(server.Root() / "ftp/Fw/KRM51app.bin", length, 1);
    WriteTextFile(server.Root() / "ftp/Fw/KRM51app.bin.fault", "close-mid-body");
    const std::string url = server.Url("/ftp/Fw/KRM51app.bin");
    const std::string local = dir / "KRM51app.bin";

    const DownloadErrorShow showError = [](const std::string& text) {
        std::fprintf(stderr, "download error: %s\n", text.c_str());
    };
    int first = 0;
    const double firstSeconds = SecondsOf([&] { first = DownloadFile(url, local, nullptr, {}, nullptr, showError); });
    const long long kept = static_cast<long long>(fs::file_size(local));
    fs::remove(server.Root() / "ftp/Fw/KRM51app.bin.fault");
    int second = 0;
    DownloadOutcome outcome;
    const double secondSeconds =
        SecondsOf([&] { second = DownloadFile(url, local, nullptr, {}, &outcome, showError); });
    const auto answers = server.Answers();
    if (answers.size() != 2 || second != 200) {
        std::fprintf(stderr, "the resumed download failed: %d\n", second);
        std::exit(1);
    }
    const long long rest = length - kept;
    std::printf("cut download: %lld MiB, the server closing the connection at half\n", options.cutMib);
    std::printf("  first call   result %4d  answer %d  sent %12lld bytes  %.2f s\n", first, answers[0].status,
                answers[0].bytes, firstSeconds);
    std::printf("  second call  result %4d  answer %d  sent %12lld bytes  %.2f s  (kept %lld, resumed at %lld)\n",
                second, answers[1].status, answers[1].bytes, secondSeconds, kept, outcome.resumedAt);
    std::printf("  fetched beyond the rest: %lld bytes (target at most one block, %lld)\n", answers[1].bytes - rest,
                kBlock);
    std::printf("resume_sent_bytes: %lld\n", answers[1].bytes);
    std::printf("resume_allowed_bytes: %lld\n", rest + kBlock);
    PrintPeakMemory();
}

// The sample archive with one more file of the given size and seed.
void AddBigFile(const std::string& root, long long bytes, unsigned seed)
{
    TempDir tree;
    const std::string archive = root + kArchivePath;
    if (RunProgram({"bsdtar", "-xf", archive, "-C", tree.Path()}) != 0)
        throw std::runtime_error("bsdtar could not read the sample archive");
    WriteRandomFile(tree / "RO_RES/big.bin", bytes, seed);
    fs::remove(archive);
    if (!WriteRar({"--format", "5", archive, tree.Path()}))
        throw std::runtime_error("rarwriter failed");
}

struct RunFigures {
    int status = -1;
    double seconds = 0;
    std::vector<long long> sent; // per file of kRebuildFiles; -1 when not asked
    std::vector<int> answered;
};

RunFigures Rebuild(const CliRun& cli, const SampleMirror& mirror, const VirtualCard& card)
{
    const std::size_t before = mirror.Answers().size();
    RunFigures figures;
    CommandResult result;
    figures.seconds = SecondsOf([&] {
        result = cli.Run({"--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs(), "--yes", "rebuild"},
                         {"SSL_CERT_FILE=" + mirror.CaFile()});
    });
    figures.status = result.status;
    const auto answers = mirror.Answers();
    for (const std::string& path : kRebuildFiles) {
        figures.sent.push_back(-1);
        figures.answered.push_back(0);
        for (std::size_t i = before; i < answers.size(); ++i) {
            if (answers[i].path == path) {
                figures.sent.back() = answers[i].bytes;
                figures.answered.back() = answers[i].status;
            }
        }
    }
    return figures;
}

void PrintRun(const char* name, const RunFigures& run)
{
    std::printf("  %-26s %6d %7.1f", name, run.status, run.seconds);
    for (std::size_t i = 0; i < run.sent.size(); ++i)
        std::printf("   %3d %11lld", run.answered[i], run.sent[i]);
    std::printf("\n");
}

// Part 2: a rebuild whose copy fails, retried; then the archive changes.
void RetriedRebuild(const Options& options)
{
    const long long big = options.archiveMib * 1024 * 1024;
    SampleMirror mirror([&](const std::string& root) { AddBigFile(root, big, 2); });
    const long long archiveBytes = static_cast<long long>(fs::file_size(mirror.Root() + kArchivePath));
    CliRun cli;
    RunFigures failed;
    {
        VirtualCard smallCard(64);
        failed = Rebuild(cli, mirror, smallCard);
    }
    VirtualCard card(256);
    const RunFigures retry = Rebuild(cli, mirror, card);
    // Another archive of the same size: only its version tells it apart.
    TempDir other;
    fs::create_directories(other / "ftp/Ro_RES");
    fs::copy_file(mirror.Root() + kArchivePath, other / "ftp/Ro_RES/RO_RES.rar");
    AddBigFile(other.Path(), big, 3);
    fs::copy_file(other / "ftp/Ro_RES/RO_RES.rar", mirror.Root() + kArchivePath, fs::copy_options::overwrite_existing);
    const RunFigures changed = Rebuild(cli, mirror, card);

    std::printf("rebuild retried after a failed copy: archive %lld bytes (a %lld MiB file in it); "
                "cards of 64 MiB, then 256 MiB\n",
                archiveBytes, options.archiveMib);
    std::printf("  %-26s %6s %7s   %-15s   %-15s   %-15s\n", "run", "result", "seconds", "TW_ULDB.bin",
                "TW_ULDB_NV.bin", "RO_RES.rar");
    PrintRun("first (the copy fails)", failed);
    PrintRun("retry", retry);
    PrintRun("retry, the archive changed", changed);
    if (failed.status != 5 || retry.status != 0 || changed.status != 0) {
        std::fprintf(stderr, "unexpected results: %d, %d, %d (expected 5, 0, 0)\n", failed.status, retry.status,
                     changed.status);
        std::exit(1);
    }
    std::printf("retry_archive_bytes: %lld\n", retry.sent.back());
    std::printf("archive_bytes: %lld\n", archiveBytes);
    std::printf("changed_archive_bytes: %lld\n", changed.sent.back());
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        CutDownload(options);
        const std::string reason = RigUnavailableReason();
        if (!reason.empty()) {
            std::printf("rebuild retried after a failed copy: skipped (%s)\n", reason.c_str());
            return 0;
        }
        RetriedRebuild(options);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kept_download_bench: %s\n", error.what());
        return 1;
    }
}
