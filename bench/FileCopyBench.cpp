// Copies and checks a card-sized tree through the copier and the comparison
// task, and the same tree with the standard tools doing the same work: cp -r,
// sync, the page cache dropped, diff -r, rm -r of the staged tree. Both sides
// run on one volume in an image on a loop device, so that the device's own
// counters (sysfs "stat") tell what reached it: sectors written and flushes.
// Prints the times, their ratio, those counters and the peak memory.
//
//   fenrow_file_bench [--volume fat|ext4] [--work DIR] [--files N] [--big-files N]
//                     [--big-mib N] [--ours-first] [--card ROOT --user NAME] [--target RATIO]
//
// fat (the default) is the virtual card: FAT32 through fusefat on the loop
// device; ext4 is a local volume with the kernel's driver. Needs root.
// --card runs both sides on a card that is already mounted at ROOT (a card
// the desktop mounted for a user, in the real-kernel guest: see
// bench/desktop-card-bench), each as the user NAME, who may not open the
// card's device node: the copy then falls back to sync and the check to
// dropping each file's cached pages. Only the page cache drop of the
// baseline runs as root. There the sectors written must be within 1 % of the
// baseline's, and a sync after our side may find at most 8 to write: the
// card is at rest when the success message comes. --target sets the time
// ratio's target (1.25 by default).
#include "blockdev/DriveSource.h"
#include "files/Paths.h"
#include "support/ScratchVolume.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileUpdateTaskflow.h"
#include "update/ModeFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    bool fat = true;
    std::string work = "/var/tmp";
    int files = 2000;
    int bigFiles = 5;
    int bigMiB = 50;
    bool oursFirst = false; // the side that runs second meets a fuller card
    std::string card;       // an existing card's root
    std::string user;       // who runs both sides on it
    double target = 1.25;   // the time ratio's
};

[[noreturn]] void Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--volume fat|ext4] [--work DIR] [--files N] [--big-files N] [--big-mib N] "
                 "[--ours-first] [--card ROOT --user NAME] [--target RATIO]\n",
                 program);
    std::exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--volume") {
            std::string kind = value();
            if (kind != "fat" && kind != "ext4")
                Usage(argv[0]);
            options.fat = kind == "fat";
        } else if (arg == "--work") {
            options.work = value();
        } else if (arg == "--files") {
            options.files = std::atoi(value().c_str());
        } else if (arg == "--big-files") {
            options.bigFiles = std::atoi(value().c_str());
        } else if (arg == "--big-mib") {
            options.bigMiB = std::atoi(value().c_str());
        } else if (arg == "--ours-first") {
            options.oursFirst = true;
        } else if (arg == "--card") {
            options.card = value();
        } else if (arg == "--user") {
            options.user = value();
        } else if (arg == "--target") {
            options.target = std::atof(value().c_str());
        } else {
            Usage(argv[0]);
        }
    }
    if (options.card.empty() != options.user.empty())
        Usage(argv[0]);
    if (!options.card.empty() && options.card.back() != '/')
        options.card += '/';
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

// The staged set of a rebuild: the data files, and the program and the
// resources where the unpack leaves them.
unsigned long long StageTree(const std::string& staging, const Options& options)
{
    const std::string unpacked = g_strUnpackFolderName + "/";
    std::mt19937 generator(2026);
    std::uniform_int_distribution<size_t> smallSize(1024, size_t{64} * 1024);
    unsigned long long total = 0;
    auto write = [&](const std::string& relative, size_t length) {
        WriteRandomFile(staging + relative, length, generator);
        total += length;
    };
    write("TW_ULDB.bin", size_t{300} * 1024);
    write("TW_ULDB_NV.bin", size_t{300} * 1024);
    write(unpacked + "UpdateDB.exe", size_t{2} * 1024 * 1024);
    for (int i = 0; i < options.files; ++i)
        write(unpacked + "RO_RES/set" + std::to_string(i / 100) + "/res" + std::to_string(i) + ".bin",
              smallSize(generator));
    for (int i = 0; i < options.bigFiles; ++i)
        write(unpacked + "RO_RES/big/map" + std::to_string(i) + ".bin", static_cast<size_t>(options.bigMiB) << 20);
    return total;
}

template <typename Work>
double Timed(Work work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeakMiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Clean pages go; what is dirty is written first so that it can go too.
bool DropPageCache()
{
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    control.flush();
    return static_cast<bool>(control);
}

// The check finds the staged tree in memory, where staging left it: the
// baseline's diff gets it there too, and only the card's side from the medium.
void ReadTree(const std::string& root)
{
    std::string buffer(1 << 20, '\0');
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    }
}

struct Side {
    double seconds = 0;
    DeviceCounters device;              // what this side's run sent to the card's device
    unsigned long long sectorsLeft = 0; // what a sync after it still wrote
    bool ok = true;
};

DeviceCounters Difference(const DeviceCounters& after, const DeviceCounters& before)
{
    return {after.sectorsWritten - before.sectorsWritten, after.flushes - before.flushes};
}

// Runs a side and notes what reached the device during it and what a sync
// after it still found to write.
template <typename Work>
void Measure(Side& side, const std::string& deviceSysfs, Work work)
{
    DeviceCounters before = ReadDeviceCounters(deviceSysfs);
    work();
    DeviceCounters after = ReadDeviceCounters(deviceSysfs);
    ::sync();
    side.device = Difference(after, before);
    side.sectorsLeft = ReadDeviceCounters(deviceSysfs).sectorsWritten - after.sectorsWritten;
}

// The sysfs folder of the disk under the card mounted at root.
std::string DiskSysfsOf(const std::string& root)
{
    const CDriveSource source;
    const auto mount = source.FindMount(root);
    const auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? device->diskSysfsPath : std::string();
}

// What our side measured, handed back from a child that ran as the user.
struct OursResult {
    double copySeconds = 0;
    double checkSeconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs work in a child that has become the user, and hands back its result.
template <typename Work>
OursResult RunAsUser(const passwd& user, Work work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        OursResult result;
        if (::setgroups(0, nullptr) == 0 && ::setgid(user.pw_gid) == 0 && ::setuid(user.pw_uid) == 0)
            result = work();
        const bool written = ::write(pipeFds[1], &result, sizeof result) == sizeof result;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    OursResult result;
    if (child < 0 || ::read(pipeFds[0], &result, sizeof result) != sizeof result)
        result = {};
    ::close(pipeFds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return result;
}

void PrintSide(const char* name, const Side& side, const char* steps)
{
    std::printf("%-22s : %8.2f s (%s)%s\n", name, side.seconds, steps, side.ok ? "" : "  (FAILED)");
    std::printf("%-22s   sectors written %llu, flushes %llu, sectors a sync after it wrote %llu\n", "",
                side.device.sectorsWritten, side.device.flushes, side.sectorsLeft);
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

    // Both sides' copies, with room for the file system's own blocks (an
    // ext4 journal, FAT tables) to spare.
    unsigned long long needMiB = 2ull * (options.files * 68 / 1024 + options.bigFiles * options.bigMiB) * 11 / 10 + 256;
    std::unique_ptr<ScratchVolume> card;
    std::string device = options.card;
    std::string deviceSysfs = options.card.empty() ? std::string() : DiskSysfsOf(options.card);
    std::string volumeName = "the card at " + options.card + " (" + deviceSysfs + ")";
    const passwd* user = options.user.empty() ? nullptr : ::getpwnam(options.user.c_str());
    if (!options.card.empty() && (deviceSysfs.empty() || user == nullptr)) {
        std::fprintf(stderr, "no card with a block device at %s, or no user %s\n", options.card.c_str(),
                     options.user.c_str());
        return 1;
    }
    if (options.card.empty()) {
        card = std::make_unique<ScratchVolume>(options.fat ? ScratchVolume::Kind::Fat32 : ScratchVolume::Kind::Ext4,
                                               static_cast<unsigned>(needMiB * 1024), /*kernelCache=*/false);
        if (!card->Unavailable().empty()) {
            std::fprintf(stderr, "no volume: %s\n", card->Unavailable().c_str());
            return 1;
        }
        // Ours at the card's root, as the update writes it; the baseline's in a
        // folder beside it.
        device = card->Root();
        deviceSysfs = card->SysfsFolder();
        volumeName = std::string(options.fat ? "FAT32 through fusefat" : "ext4") + " on " + card->Device();
    }
    // Each side as the user: the baseline through runuser, ours in a child.
    std::vector<std::string> asUser;
    if (user != nullptr)
        asUser = {"runuser", "-u", options.user, "--"};
    auto userCommand = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), asUser.begin(), asUser.end());
        return RunProgramQuietly(argv);
    };
    if (user != nullptr) {
        RunProgramQuietly({"chown", "-R", options.user + ":", work});
        userCommand({"mkdir", device + "baseline"});
    } else {
        fs::create_directories(device + "baseline");
    }

    unsigned long long bytes = StageTree(staging, options);
    if (user != nullptr)
        RunProgramQuietly({"chown", "-R", options.user + ":", work});
    ::sync(); // neither side pays for writing the staged tree back
    std::printf("tree: %d small files (1-64 KiB), %d x %d MiB, %.1f MiB in all (%llu sectors); volume: %s\n",
                options.files, options.bigFiles, options.bigMiB, static_cast<double>(bytes) / (1 << 20), bytes / 512,
                volumeName.c_str());

    Side baseline;
    double cpTime = 0, syncTime = 0, diffTime = 0, rmTime = 0;
    auto runBaseline = [&] {
        // rm -r stands for the check deleting each staged file after its
        // match; it removes a copy of the staged tree, made beforehand.
        int status = userCommand({"cp", "-r", staging, work + "/staged-copy"});
        ::sync();
        Measure(baseline, deviceSysfs, [&] {
            cpTime = Timed([&] { status |= userCommand({"cp", "-r", staging + ".", device + "baseline"}); });
            syncTime = Timed([&] { status |= userCommand({"sync"}); });
            status |= DropPageCache() ? 0 : 1;
            ReadTree(staging);
            diffTime = Timed([&] { status |= userCommand({"diff", "-r", "-q", staging, device + "baseline"}); });
            rmTime = Timed([&] { status |= userCommand({"rm", "-r", work + "/staged-copy"}); });
        });
        baseline.seconds = cpTime + syncTime + diffTime + rmTime;
        baseline.ok = status == 0;
    };

    Side ours;
    double copyTime = 0, checkTime = 0;
    double oursPeak = 0;
    auto copyAndCheck = [&] {
        auto flow = std::make_unique<CFileUpdateTaskflow>();
        UpdateRunRequest request;
        request.mode = UPDATE_MODE_REBUILD;
        request.cardRoot = device;
        request.staging = {staging, "the benchmark's tree"};
        request.logFolder = program;
        flow->TakeRequest(request);
        RunOf(*flow->m_tasks.front()).OpenCard(device); // as the detection finds it
        auto& copier = *static_cast<CFileCopier*>(flow->FindTask(RUNTIME_CLASS(CFileCopier)));
        auto& comparison = *static_cast<CFileComparisonTask*>(flow->FindTask(RUNTIME_CLASS(CFileComparisonTask)));
        OursResult result;
        result.copySeconds = Timed([&] { copier.Run(); });
        result.checkSeconds = Timed([&] { comparison.Run(); });
        result.ok = copier.m_bCopyOK && comparison.m_bCheckOK;
        result.peakMiB = PeakMiB(RUSAGE_SELF);
        return result;
    };
    auto runOurs = [&] {
        OursResult result;
        Measure(ours, deviceSysfs, [&] { result = user != nullptr ? RunAsUser(*user, copyAndCheck) : copyAndCheck(); });
        copyTime = result.copySeconds;
        checkTime = result.checkSeconds;
        oursPeak = result.peakMiB;
        ours.seconds = copyTime + checkTime;
        ours.ok = result.ok;
    };
    double peakBefore = PeakMiB(RUSAGE_SELF);
    if (options.oursFirst) {
        runOurs();
        StageTree(staging, options); // the check deleted the staged files
        if (user != nullptr)
            RunProgramQuietly({"chown", "-R", options.user + ":", work});
        ::sync();
        runBaseline();
    } else {
        runBaseline();
        runOurs();
    }

    char steps[160];
    std::snprintf(steps, sizeof steps, "cp %.2f s, sync %.2f s, diff %.2f s, rm %.2f s", cpTime, syncTime, diffTime,
                  rmTime);
    PrintSide("cp + sync + diff + rm", baseline, steps);
    std::snprintf(steps, sizeof steps, "copy %.2f s, check %.2f s", copyTime, checkTime);
    PrintSide("copier + comparison", ours, steps);
    std::printf("ratio                  : %8.3f  (target <= %.2f)\n", ours.seconds / baseline.seconds, options.target);
    std::printf("sectors ratio          : %8.3f  (target %s)\n",
                static_cast<double>(ours.device.sectorsWritten) /
                    static_cast<double>(std::max(1ull, baseline.device.sectorsWritten)),
                options.card.empty() ? "1 .. 1.1" : "0.99 .. 1.01");
    if (!options.card.empty())
        std::printf("left for a later sync  : %8llu sectors after our copy + check (target <= 8; the baseline's "
                    "%llu)\n",
                    ours.sectorsLeft, baseline.sectorsLeft);
    std::printf("peak resident memory   : %8.1f MiB (our side, %.1f MiB before the runs; the tools' largest "
                "%.1f MiB; limit 32 MiB)\n",
                std::max(oursPeak, PeakMiB(RUSAGE_SELF)), peakBefore, PeakMiB(RUSAGE_CHILDREN));

    card.reset();
    std::error_code error;
    fs::remove_all(work, error);
    return ours.ok && baseline.ok ? 0 : 1;
}
