// Copies and checks a card-sized tree through the copier and the comparison
// task, and the same tree with cp -r, sync and diff -r, on the same file
// systems; prints both wall times, their ratio and the peak resident memory.
//
//   fenrow_file_bench [--fat] [--work DIR] [--files N] [--big-files N] [--big-mib N]
//
// --fat puts the device side on a FAT32 image mounted with fusefat (root);
// otherwise it is a folder under the work folder (default /var/tmp).
#include "platform/ProgramFolder.h"
#include "support/ScratchVolume.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileUpdateTaskflow.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    bool fat = false;
    std::string work = "/var/tmp";
    int files = 2000;
    int bigFiles = 5;
    int bigMiB = 50;
    bool oursFirst = false; // the side that runs second meets a fuller card
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--fat")
            options.fat = true;
        else if (arg == "--work")
            options.work = value();
        else if (arg == "--files")
            options.files = std::atoi(value().c_str());
        else if (arg == "--big-files")
            options.bigFiles = std::atoi(value().c_str());
        else if (arg == "--ours-first")
            options.oursFirst = true;
        else if (arg == "--big-mib")
            options.bigMiB = std::atoi(value().c_str());
        else {
            std::fprintf(stderr, "usage: %s [--fat] [--work DIR] [--files N] [--big-files N] [--big-mib N] [--ours-first]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

void WriteRandomFile(const fs::path& path, size_t length, std::mt19937& generator)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    std::string chunk(std::min<size_t>(length, 1 << 20), '\0');
    for (size_t left = length; left > 0;) {
        size_t part = std::min(left, chunk.size());
        for (size_t i = 0; i < part; i += 4)
            chunk[i] = static_cast<char>(generator());
        file.write(chunk.data(), static_cast<std::streamsize>(part));
        left -= part;
    }
}

// The staged set of a rebuild: the data files, the program and the resources.
unsigned long long StageTree(const std::string& staging, const Options& options)
{
    std::mt19937 generator(2026);
    std::uniform_int_distribution<size_t> smallSize(1024, 64 * 1024);
    unsigned long long total = 0;
    auto write = [&](const std::string& relative, size_t length) {
        WriteRandomFile(staging + relative, length, generator);
        total += length;
    };
    write("TW_ULDB.bin", 300 * 1024);
    write("TW_ULDB_NV.bin", 300 * 1024);
    write("UpdateDB.exe", 2 * 1024 * 1024);
    for (int i = 0; i < options.files; ++i)
        write("RO_RES/set" + std::to_string(i / 100) + "/res" + std::to_string(i) + ".bin", smallSize(generator));
    for (int i = 0; i < options.bigFiles; ++i)
        write("RO_RES/big/map" + std::to_string(i) + ".bin", static_cast<size_t>(options.bigMiB) << 20);
    return total;
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

template <typename Work>
double Timed(Work work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start);
}

// Drops the cached pages of every file under root, so that the next read
// goes to the device.
void ForgetCachedPages(const std::string& root)
{
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    std::string work = options.work + "/fenrow-bench-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string program = work + "/program/";
    std::string staging = program + "UpdateData/";
    fs::create_directories(staging);

    std::unique_ptr<ScratchVolume> card;
    std::string device = work + "/device/";
    if (options.fat) {
        unsigned long long needMiB = 2ull * (options.files * 68 / 1024 + options.bigFiles * options.bigMiB) + 64;
        card = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Fat32, static_cast<unsigned>(needMiB * 1024));
        if (!card->Unavailable().empty()) {
            std::fprintf(stderr, "no FAT32 volume: %s\n", card->Unavailable().c_str());
            return 1;
        }
        device = card->Root();
    }
    fs::create_directories(device + "baseline");
    fs::create_directories(device + "fenrow");

    unsigned long long bytes = StageTree(staging, options);
    ::sync(); // neither side pays for writing the staged tree back
    std::printf("tree: %d small files (1-64 KiB), %d x %d MiB, %.1f MiB in all; device on %s\n",
                options.files, options.bigFiles, options.bigMiB, static_cast<double>(bytes) / (1 << 20),
                options.fat ? "FAT32 (fusefat)" : device.c_str());

    int baselineStatus = 0;
    double cpTime = 0, syncTime = 0, diffCached = 0, diffCard = 0, rmTime = 0;
    auto runBaseline = [&] {
        cpTime = Timed([&] { baselineStatus |= RunProgramQuietly({"cp", "-r", staging + ".", device + "baseline"}); });
        syncTime = Timed([&] { baselineStatus |= RunProgramQuietly({"sync"}); });
        auto diff = [&] { baselineStatus |= RunProgramQuietly({"diff", "-r", "-q", staging, device + "baseline"}); };
        diffCached = Timed(diff);
        // The comparison reads the card itself, not the pages the copy left in
        // memory; the same diff once the card's pages are dropped does that work.
        ForgetCachedPages(device + "baseline");
        diffCard = Timed(diff);
        // The comparison also deletes each staged file once it matched: the
        // same deletion of a copy of the staged tree.
        baselineStatus |= RunProgramQuietly({"cp", "-r", staging, work + "/staged-copy"});
        ::sync();
        rmTime = Timed([&] { baselineStatus |= RunProgramQuietly({"rm", "-r", work + "/staged-copy"}); });
    };

    OverrideProgramFolder(program);
    auto flow = std::make_unique<CFileUpdateTaskflow>();
    flow->m_strDataFolder = staging;
    flow->m_strDrive = device + "fenrow/";
    flow->m_nMode = UPDATE_MODE_REBUILD;
    long rssBefore = PeakResidentKiB();
    double copy = 0, check = 0;
    auto runOurs = [&] {
        copy = Timed([&] { flow->m_pCopier->Run(); });
        check = Timed([&] { flow->m_pComparison->Run(); });
    };
    if (options.oursFirst) {
        runOurs();
        // The comparison deleted the staged files: stage them again.
        StageTree(staging, options);
        ::sync();
        runBaseline();
    } else {
        runBaseline();
        runOurs();
    }
    double baseline = cpTime + syncTime + diffCached;
    double ours = copy + check;
    bool ok = flow->m_pCopier->m_bCopyOK && flow->m_pComparison->m_bCheckOK;
    long peakKiB = PeakResidentKiB();
    double limitMiB = 2.0 * options.bigMiB + 32;

    std::printf("cp -r + sync + diff -r : %8.2f s (cp %.2f s, sync %.2f s, diff %.2f s)%s\n", baseline, cpTime,
                syncTime, diffCached, baselineStatus ? "  (a step failed)" : "");
    std::printf("  diff -r from the card: %8.2f s (ratio against cp + sync + that diff %.3f)\n", diffCard,
                (copy + check) / (cpTime + syncTime + diffCard));
    std::printf("  + rm -r of the staged: %8.2f s (like for like: cp + sync + diff + rm %.2f s, ratio %.3f)\n", rmTime,
                baseline + rmTime, (copy + check) / (baseline + rmTime));
    std::printf("copier + comparison    : %8.2f s (copy %.2f s, check %.2f s)%s\n", ours, copy, check,
                ok ? "" : "  (copy or check FAILED)");
    std::printf("ratio                  : %8.3f  (target <= 1.25)\n", ours / baseline);
    std::printf("peak resident memory   : %8.1f MiB (before the run %.1f MiB; limit %.0f MiB)\n",
                peakKiB / 1024.0, rssBefore / 1024.0, limitMiB);

    flow.reset();
    card.reset();
    std::error_code error;
    fs::remove_all(work, error);
    return ok && baselineStatus == 0 ? 0 : 1;
}
