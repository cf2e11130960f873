// Extracts a large stored RAR 5 archive through CUnrarObject and through
// `bsdtar -xf`, best of three each.
//   unrar_bench [MiB]   (default 200)
#include "BenchClock.h"
#include "archive/UnrarObject.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Twenty files of random (incompressible) bytes in two folders.
void MakeTree(const std::string& root, long long bytes)
{
    // The fixed seed gives the same bytes on every run, so results from different runs can be
    // compared.
    std::mt19937_64 random(42);
    const int files = 20;
    for (int i = 0; i < files; ++i) {
        // Odd numbers go to A and even ones to B, ten files each. The folder is joined by plain
        // concatenation, so root must end in a slash.
        std::string folder = root + (i % 2 ? "RO_RES/A/" : "RO_RES/B/");
        std::filesystem::create_directories(folder);
        // Both divisions round down. For 1 MiB, 1048576 / 20 / 8 gives 6553 words, or 52424 bytes
        // a file, so the tree can be slightly smaller than asked for.
        std::vector<std::uint64_t> data(static_cast<std::size_t>(bytes / files / 8));
        for (auto& word : data)
            word = random();
        std::ofstream(folder + "file" + std::to_string(i) + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 8));
    }
}

void Renew(const std::string& folder)
{
    // Each extraction starts from an empty folder, so no run meets files left by the one before.
    // Both sides call this inside the timed action and bear the same kind of cost.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 200;
    TempDir dir;
    MakeTree(dir / "src/", mib * 1024 * 1024);
    const std::string archive = dir / "RO_RES.rar";
    if (RunProgram({"python3", SourcePath("scripts/rarwriter.py"), "--format", "5", archive, dir / "src"}) != 0) {
        std::fprintf(stderr, "cannot write the archive\n");
        return 1;
    }
    std::filesystem::remove_all(dir / "src");
    // Measured from the archive itself, since headers and the rounding in MakeTree make it differ
    // from the MiB asked for.
    const double bytes = static_cast<double>(std::filesystem::file_size(archive));
    const std::string dest = dir / "dest/";

    int outcome = UNRAR_COMPLETED;
    double ours = BestSeconds(3, [&] {
        Renew(dest);
        CUnrarObject unrar;
        unrar.Open(archive);
        unrar.m_strDestFolder = dest;
        // Failure is only ever set, not cleared, so a later good run cannot hide an earlier bad
        // one.
        if (CUnrarObject::Extract(&unrar) != UNRAR_COMPLETED)
            outcome = UNRAR_FAILED;
    });
    int bsdtarStatus = 0;
    double theirs = BestSeconds(3, [&] {
        Renew(dest);
        // The statuses are or-ed together for the same reason: one nonzero status stays visible
        // after the last run.
        bsdtarStatus |= RunProgram({"bsdtar", "-xf", archive, "-C", dest});
    });
    if (outcome != UNRAR_COMPLETED || bsdtarStatus != 0) {
        std::fprintf(stderr, "an extraction failed\n");
        return 1;
    }
    std::printf("extraction of a %.0f MiB stored RAR 5 archive\n", bytes / (1024.0 * 1024.0));
    PrintComparison("CUnrarObject", "bsdtar -xf", bytes, ours, theirs);
    PrintPeakMemory();
    return 0;
}
