// fenrow-format itself, run as the program runs it: as root, with nothing but
// the card's root (or, with --device, the unmounted card's device node),
// finding everything else in the real mount table and /sys.
#include "support/DeviceTestSupport.h"

#include "device/VolumeFormatter.h"
#include "helper/FormatSteps.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct HelperRun {
    int exit = 0;
    std::vector<std::string> lines;
};

HelperRun RunHelper(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{CVolumeFormatter::DefaultHelperProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const ProcessResult ended = RunProcess(argv, &output);
    HelperRun run;
    run.exit = ended.exitCode;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

class FormatHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = LoopCard::WhyUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

// A tmpfs mounted for the test: a volume with no block device.
class TmpfsMount {
public:
    TmpfsMount() { m_mounted = ::mount("fenrow-test", m_dir.Path().c_str(), "tmpfs", 0, "size=1m") == 0; }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    std::string Root() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    bool m_mounted = false;
};

std::string OwnerOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) : "";
}

// The -o options of the FUSE driver serving the device.
std::string DriverOptionsOf(const std::string& device)
{
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        std::ifstream file(process.path() / "cmdline", std::ios::binary);
        std::vector<std::string> argv;
        for (std::string arg; std::getline(file, arg, '\0');)
            argv.push_back(arg);
        if (!argv.empty() && argv[0].ends_with("fusefat") && std::find(argv.begin(), argv.end(), device) != argv.end())
            return argv.size() > 2 && argv[1] == "-o" ? argv[2] : "";
    }
    return {};
}

using Lines = std::vector<std::string>;

// The steps' lines with the capacity probe's verdict on a sound card taken
// out (the probe's own cases are in CapacityProbeTest); sound gets whether
// there was one.
Lines StepsOf(const Lines& lines, bool* sound = nullptr)
{
    Lines steps;
    for (const std::string& line : lines) {
        if (!line.starts_with("CapacityProbe..OK "))
            steps.push_back(line);
    }
    if (sound != nullptr)
        *sound = steps.size() + 1 == lines.size();
    return steps;
}

dev_t DeviceNumberOf(const std::string& node)
{
    struct stat info {};
    return ::stat(node.c_str(), &info) == 0 ? info.st_rdev : 0;
}

// A block device node or a link the test makes (in /dev too), gone with it.
class TestNode {
public:
    TestNode(const std::string& path, dev_t device) : m_path(path)
    {
        m_made = ::mknod(path.c_str(), S_IFBLK | 0600, device) == 0;
    }
    TestNode(const std::string& path, const std::string& linkTarget) : m_path(path)
    {
        m_made = ::symlink(linkTarget.c_str(), path.c_str()) == 0;
    }
    ~TestNode()
    {
        if (m_made)
            ::unlink(m_path.c_str());
    }
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_made = false;
};

// A folder of the test's own under /dev, root's and closed to others as the
// system's are.
class DevFolder {
public:
    DevFolder()
    {
        char name[] = "/dev/fenrow-test.XXXXXX";
        if (::mkdtemp(name) != nullptr)
            m_path = name;
    }
    ~DevFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    DevFolder(const DevFolder&) = delete;
    DevFolder& operator=(const DevFolder&) = delete;

    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    bool Made() const { return !m_path.empty(); }

private:
    std::string m_path;
};

std::string UniqueName(const std::string& stem)
{
    return stem + "-" + std::to_string(::getpid());
}

} // namespace

TEST_F(FormatHelperTest, RefusesEveryVolumeThatIsNotARemovableCard)
{
    LoopCard card(64, true);
    LoopCard fixed(64, false);
    ASSERT_TRUE(card.Ready() && fixed.Ready());
    TempDir links;
    fs::create_directory_symlink(card.Root(), links / "card");
    TmpfsMount tmpfs;
    // The card's image mounted by the FUSE driver directly: its source is a file.
    TempDir image;
    fs::create_directory(image / "mnt");
    std::ofstream(image / "img").close();
    fs::resize_file(image / "img", 33 << 20);
    ASSERT_TRUE(RunProcessQuietly({"mkfs.fat", "-F", "32", image / "img"}).Succeeded());
    ASSERT_TRUE(RunProcessQuietly({"fusefat", "-o", "rw+", image / "img", image / "mnt"}).Succeeded());

    // The run detected the card; the fixed disk is refused for what it is.
    const std::string detected = CardArgument(DetectedCardOf(card.Device()));
    const std::string fixedDisk = CardArgument(DetectedCardOf(fixed.Device()));
    struct Case {
        std::vector<std::string> args;
        int exit;
        Lines lines;
    } cases[] = {
        {{}, FORMAT_EXIT_USAGE, {}},
        {{"--card", detected, "card", "/extra"}, FORMAT_EXIT_USAGE, {}},
        {{"--card", detected, "relative/card/"}, FORMAT_EXIT_USAGE, {}},
        // The card the run detected is not optional, nor anything but numbers.
        {{card.Root()}, FORMAT_EXIT_USAGE, {}},
        {{"--card", "7:0", card.Root()}, FORMAT_EXIT_USAGE, {}},
        {{"--card", "7:0:x", card.Root()}, FORMAT_EXIT_USAGE, {}},
        {{"--card", "7:-1:none", card.Root()}, FORMAT_EXIT_USAGE, {}},
        {{"--card", detected, links.Path()}, FORMAT_EXIT_NO_VOLUME, {"QueryVolumeInfo..Error"}},
        {{"--card", detected, links / "card/"}, FORMAT_EXIT_NO_VOLUME, {"QueryVolumeInfo..Error"}}, // no link followed
        {{"--card", detected, tmpfs.Root()},
         FORMAT_EXIT_NOT_BLOCK_DEVICE,
         {"pEnumerator->Next..OK", "BlockDevice..Error"}},
        {{"--card", detected, image / "mnt/"},
         FORMAT_EXIT_NOT_BLOCK_DEVICE,
         {"pEnumerator->Next..OK", "BlockDevice..Error"}},
        {{"--card", fixedDisk, fixed.Root()}, FORMAT_EXIT_NOT_REMOVABLE, {"pEnumerator->Next..OK", "Removable..Error"}},
        // The flush of a card's device: the same refusals, and no format.
        {{"--flush"}, FORMAT_EXIT_USAGE, {}},
        {{"--flush", links / "card/"}, FORMAT_EXIT_NO_VOLUME, {"QueryVolumeInfo..Error"}},
        {{"--flush", tmpfs.Root()}, FORMAT_EXIT_NOT_BLOCK_DEVICE, {"BlockDevice..Error"}},
        {{"--flush", image / "mnt/"}, FORMAT_EXIT_NOT_BLOCK_DEVICE, {"BlockDevice..Error"}},
        {{"--flush", fixed.Root()}, FORMAT_EXIT_NOT_REMOVABLE, {"Removable..Error"}},
        {{"--flush", card.Root()}, FORMAT_EXIT_DONE, {}},
    };
    const std::string cardBoot = card.BootSector(), fixedBoot = fixed.BootSector();
    for (const auto& c : cases) {
        const HelperRun run = RunHelper(c.args);
        EXPECT_EQ(run.exit, c.exit) << ::testing::PrintToString(c.args);
        if (!c.lines.empty()) {
            EXPECT_EQ(run.lines, c.lines) << ::testing::PrintToString(c.args);
        }
    }
    ::umount2((image / "mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(card.IsMounted() && fixed.IsMounted());
    EXPECT_EQ(card.BootSector(), cardBoot);
    EXPECT_EQ(fixed.BootSector(), fixedBoot);
    EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
    EXPECT_EQ(ReadTextFile(fixed.OldFile()), "the old card\n");
}

TEST_F(FormatHelperTest, FormatsACardMountedForAUserAndGivesItBackToThatUser)
{
    LoopCard card(300, true, false, "allow_other,uid=4242,gid=4243,umask=027");
    ASSERT_TRUE(card.Ready());
    ASSERT_EQ(OwnerOf(card.OldFile()), "4242:4243");
    // The user reaches the card through the test's private folder.
    fs::permissions(fs::path(card.Root()).parent_path().parent_path(), fs::perms::others_exec, fs::perm_options::add);

    const HelperRun run = RunHelper({"--card", CardArgument(DetectedCardOf(card.Device())), card.Root()});
    EXPECT_EQ(run.exit, FORMAT_EXIT_DONE);
    bool probed = false;
    EXPECT_EQ(StepsOf(run.lines, &probed), (Lines{"pEnumerator->Next..OK", "pEnumerator->Next..Error"}));
    EXPECT_TRUE(probed) << "the card's capacity was not probed before mkfs.fat";

    const std::string boot = card.BootSector();
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(boot.substr(82, 8), "FAT32   ");
    EXPECT_EQ(static_cast<unsigned char>(boot[13]), 8u); // 300 MiB: 4096-byte clusters of 512-byte sectors
    EXPECT_EQ(boot.substr(71, 11), "NO NAME    ");

    // Mounted again in its place, the way it was, and the user's to write.
    ASSERT_TRUE(card.IsMounted());
    EXPECT_EQ(card.MountedSource(), card.Device() + " fuse.fusefat");
    EXPECT_FALSE(fs::exists(card.OldFile()));
    const std::string options = DriverOptionsOf(card.Device());
    for (const char* option : {"allow_other", "uid=4242", "gid=4243", "umask=027"})
        EXPECT_NE(("," + options + ",").find(std::string(",") + option + ","), std::string::npos) << options;
    EXPECT_TRUE(RunProcess({"setpriv", "--reuid=4242", "--regid=4243", "--clear-groups", "sh", "-c",
                            "echo new > " + card.Root() + "UpdateDB.exe"})
                    .Succeeded());
    EXPECT_EQ(ReadTextFile(card.Root() + "UpdateDB.exe"), "new\n");
    EXPECT_EQ(OwnerOf(card.Root() + "UpdateDB.exe"), "4242:4243");

    // A second format finds the driver it started and keeps the options again.
    EXPECT_EQ(RunHelper({"--card", CardArgument(DetectedCardOf(card.Device())), card.Root()}).exit, FORMAT_EXIT_DONE);
    EXPECT_EQ(DriverOptionsOf(card.Device()), options);
}

TEST_F(FormatHelperTest, WithoutMkfsTheCardIsMountedAgainUntouched)
{
    LoopCard card(64, true, false, "allow_other,uid=4242,gid=4243");
    ASSERT_TRUE(card.Ready());
    std::vector<std::string> log;
    CFormatSteps steps(CDriveSource(), [&log](const char* line) { log.push_back(line); });
    steps.m_strFormatProgram = "/nonexistent/mkfs.fat";
    EXPECT_EQ(steps.Format(card.Root(), DetectedCardOf(card.Device())), FORMAT_ERROR_NO_PROGRAM);
    EXPECT_EQ(StepsOf(log), (Lines{"pEnumerator->Next..OK", "pService->ExecMethod..Error"}));
    ASSERT_TRUE(card.IsMounted());
    EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
    EXPECT_EQ(OwnerOf(card.OldFile()), "4242:4243");
}

// mkfs.fat's own status is no status of the helper's: whatever it ends
// with, the format failed, and what it said, or the signal that ended it, is
// in the log.
TEST_F(FormatHelperTest, AFailingMkfsIsOneStatusWithWhatItSaidOrWhatEndedItLogged)
{
    LoopCard card(64, true, false, "allow_other,uid=4242,gid=4243");
    ASSERT_TRUE(card.Ready());
    TempDir programs;
    struct Case {
        const char* script;
        Lines said;
    } cases[] = {
        {"echo 'no room for FAT32 here' >&2; exit 1", {"mkfs.fat: no room for FAT32 here"}},
        {"exit 7", {}},
        {"kill -KILL $$", {"mkfs.fat: killed by SIGKILL"}},
    };
    for (const auto& c : cases) {
        WriteTextFile(programs / "mkfs.fat", std::string("#!/bin/sh\n") + c.script + "\n");
        fs::permissions(programs / "mkfs.fat", fs::perms::owner_all);
        std::vector<std::string> log;
        CFormatSteps steps(CDriveSource(), [&log](const char* line) { log.push_back(line); });
        steps.m_strFormatProgram = programs / "mkfs.fat";
        EXPECT_EQ(steps.Format(card.Root(), DetectedCardOf(card.Device())), FORMAT_PROGRAM_FAILED) << c.script;
        Lines expected{"pEnumerator->Next..OK"};
        expected.insert(expected.end(), c.said.begin(), c.said.end());
        expected.push_back("pEnumerator->Next..Error");
        EXPECT_EQ(StepsOf(log), expected) << c.script;
        ASSERT_TRUE(card.IsMounted()) << c.script;
        EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
    }
    EXPECT_EQ(FormatExitOfStatus(FORMAT_PROGRAM_FAILED)->code, FORMAT_EXIT_MKFS_FAILED);
}

TEST_F(FormatHelperTest, ADeviceNamedByItselfMustBeAnUnusedRemovableCard)
{
    LoopCard mounted(64, true);
    LoopCard held(64, true);
    LoopCard fixed(64, false);
    ASSERT_TRUE(mounted.Ready() && held.Ready() && fixed.Ready());
    ASSERT_TRUE(held.Unmount());
    ASSERT_TRUE(fixed.Unmount());
    // Another opener holds the card exclusively (a partition tool, a second format).
    const FileDescriptor holder(::open(held.Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    ASSERT_TRUE(holder.IsOpen());
    // The held card's node outside /dev, a link in /dev leading out to it, a
    // node in a folder of /dev that anyone may write, a regular file.
    TempDir outside;
    WriteTextFile(outside / "card.img", "a regular file");
    const TestNode nodeOutside(outside / "node", DeviceNumberOf(held.Device()));
    const TestNode linkOut("/dev/" + UniqueName("fenrow-test-link"), nodeOutside.Path());
    const TestNode sharedNode("/dev/shm/" + UniqueName("fenrow-test-node"), DeviceNumberOf(held.Device()));
    ASSERT_TRUE(nodeOutside.Made() && linkOut.Made() && sharedNode.Made());

    // Each as the card the run detected: the helper refuses it for what it is.
    const auto device = [](const std::string& node) {
        return std::vector<std::string>{"--card", CardArgument(DetectedCardOf(node)), "--device", node};
    };
    const Lines refused{"pEnumerator->Next..OK"};
    const auto with = [&refused](const char* line) {
        Lines lines = refused;
        lines.push_back(line);
        return lines;
    };
    struct Case {
        std::vector<std::string> args;
        int exit;
        Lines lines;
    } cases[] = {
        {device(mounted.Device()), FORMAT_EXIT_DEVICE_IN_USE, with("DeviceInUse..Error")},
        {device(held.Device()), FORMAT_EXIT_DEVICE_IN_USE, with("DeviceInUse..Error")},
        {device(fixed.Device()), FORMAT_EXIT_NOT_REMOVABLE, with("Removable..Error")},
        {device(outside / "card.img"), FORMAT_EXIT_NOT_BLOCK_DEVICE, with("BlockDevice..Error")},
        {device(nodeOutside.Path()), FORMAT_EXIT_NOT_BLOCK_DEVICE, with("BlockDevice..Error")},
        {device(linkOut.Path()), FORMAT_EXIT_NOT_BLOCK_DEVICE, with("BlockDevice..Error")},
        {device(sharedNode.Path()), FORMAT_EXIT_NOT_BLOCK_DEVICE, with("BlockDevice..Error")},
        {device("/dev/fenrow-no-such-device"), FORMAT_EXIT_NOT_BLOCK_DEVICE, with("BlockDevice..Error")},
        {{"--card", "7:0:none", "--device", "loop0"}, FORMAT_EXIT_USAGE, {}}, // not an absolute path: the usage
        {{"--card", "7:0:none", "--device"}, FORMAT_EXIT_USAGE, {}},
        {{"--device", held.Device()}, FORMAT_EXIT_USAGE, {}}, // without the card the run detected
    };
    const std::string mountedBoot = mounted.BootSector(), heldBoot = held.BootSector(), fixedBoot = fixed.BootSector();
    for (const auto& c : cases) {
        const HelperRun run = RunHelper(c.args);
        EXPECT_EQ(run.exit, c.exit) << ::testing::PrintToString(c.args);
        if (!c.lines.empty()) {
            EXPECT_EQ(run.lines, c.lines) << ::testing::PrintToString(c.args);
        }
    }
    EXPECT_TRUE(mounted.BootSector() == mountedBoot) << "the mounted card was written";
    EXPECT_TRUE(held.BootSector() == heldBoot) << "the held card was written";
    EXPECT_TRUE(fixed.BootSector() == fixedBoot) << "the fixed disk was written";
    EXPECT_EQ(ReadTextFile(mounted.OldFile()), "the old card\n");
    EXPECT_EQ(ReadTextFile(outside / "card.img"), "a regular file");
}

TEST_F(FormatHelperTest, FormatsAnUnmountedCardNamedByItsDeviceAndLeavesItUnmounted)
{
    LoopCard card(300, true);
    ASSERT_TRUE(card.Ready());
    ASSERT_TRUE(card.Unmount());

    const HelperRun run = RunHelper({"--card", CardArgument(DetectedCardOf(card.Device())), "--device", card.Device()});
    EXPECT_EQ(run.exit, FORMAT_EXIT_DONE);
    bool probed = false;
    EXPECT_EQ(StepsOf(run.lines, &probed), (Lines{"pEnumerator->Next..OK", "pEnumerator->Next..Error"}));
    EXPECT_TRUE(probed) << "the card's capacity was not probed before mkfs.fat";
    EXPECT_FALSE(card.IsMounted());

    const std::string boot = card.BootSector();
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(boot.substr(82, 8), "FAT32   ");
    EXPECT_EQ(static_cast<unsigned char>(boot[13]), 8u); // 300 MiB: 4096-byte clusters of 512-byte sectors
    EXPECT_EQ(boot.substr(71, 11), "NO NAME    ");
    std::string fsck;
    EXPECT_TRUE(RunProcess({"fsck.fat", "-n", card.Device()}, &fsck).Succeeded()) << fsck;
    ASSERT_TRUE(card.Mount());
    EXPECT_TRUE(fs::is_empty(card.Root()));
}

TEST_F(FormatHelperTest, TheFormatGoesToTheNodeThatWasCheckedWhateverItsNameLeadsToByThen)
{
    LoopCard card(64, true);
    LoopCard fixed(64, false);
    ASSERT_TRUE(card.Ready() && fixed.Ready());
    ASSERT_TRUE(card.Unmount());
    DevFolder dev;
    ASSERT_TRUE(dev.Made());
    const TestNode named(dev / "card", DeviceNumberOf(card.Device()));
    ASSERT_TRUE(named.Made());
    // After the checks and before mkfs.fat opens its device, the checked name
    // comes to lead to the fixed disk; then the real mkfs.fat runs as asked.
    TempDir programs;
    const dev_t fixedNumber = DeviceNumberOf(fixed.Device());
    WriteTextFile(programs / "mkfs.fat", "#!/bin/sh\nrm " + named.Path() + " && mknod " + named.Path() + " b " +
                                             std::to_string(::major(fixedNumber)) + " " +
                                             std::to_string(::minor(fixedNumber)) + " || exit 99\nexec " +
                                             FindProgram("mkfs.fat") + " \"$@\"\n");
    fs::permissions(programs / "mkfs.fat", fs::perms::owner_all);

    std::vector<std::string> log;
    CFormatSteps steps(CDriveSource(), [&log](const char* line) { log.push_back(line); });
    steps.m_strFormatProgram = programs / "mkfs.fat";
    const std::string fixedBoot = fixed.BootSector();
    ASSERT_EQ(card.BootSector().substr(71, 11), "OLDCARD    ");
    EXPECT_EQ(steps.FormatDevice(named.Path(), DetectedCardOf(card.Device())), 0);
    EXPECT_EQ(StepsOf(log), (Lines{"pEnumerator->Next..OK", "pEnumerator->Next..Error"}));
    EXPECT_EQ(DeviceNumberOf(named.Path()), fixedNumber);       // the swap did happen
    EXPECT_EQ(card.BootSector().substr(71, 11), "NO NAME    "); // the new file system's label
    EXPECT_TRUE(fixed.BootSector() == fixedBoot) << "the fixed disk was written";
    EXPECT_EQ(ReadTextFile(fixed.OldFile()), "the old card\n");
}

// Another card at the detected card's root, or behind the device the desktop
// unmounted (the card swapped during the downloads, another disk given the
// numbers): refused before the unmount or the first write, whatever else
// would let it through; neither disk changes.
TEST_F(FormatHelperTest, OnlyTheCardTheRunDetectedIsFormatted)
{
    LoopCard card(64, true);
    LoopCard unmounted(64, true);
    LoopCard detected(64, true);
    ASSERT_TRUE(card.Ready() && unmounted.Ready() && detected.Ready());
    ASSERT_TRUE(unmounted.Unmount());
    const CardDisk other = DetectedCardOf(detected.Device());
    const auto numbers = [](const CardDisk& disk) {
        return std::to_string(disk.major) + ":" + std::to_string(disk.minor);
    };
    // The same device number, another disk sequence number (a card taken out
    // and another inserted into the same reader).
    CardDisk reinserted = DetectedCardOf(card.Device());
    const bool sequences = reinserted.diskSequence.has_value();
    if (sequences)
        ++*reinserted.diskSequence;
    CardDisk reinsertedUnmounted = DetectedCardOf(unmounted.Device());
    if (sequences)
        ++*reinsertedUnmounted.diskSequence;
    struct Case {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--card", CardArgument(other), card.Root()},
         card.Device() + ": device " + numbers(DetectedCardOf(card.Device())) + ", detected " + numbers(other)},
        {{"--card", CardArgument(other), "--device", unmounted.Device()},
         unmounted.Device() + ": device " + numbers(DetectedCardOf(unmounted.Device())) + ", detected " +
             numbers(other)},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (sequences) {
        all.push_back({{"--card", CardArgument(reinserted), card.Root()},
                       card.Device() + ": disk sequence number " + std::to_string(*reinserted.diskSequence - 1) +
                           ", detected " + std::to_string(*reinserted.diskSequence)});
        all.push_back({{"--card", CardArgument(reinsertedUnmounted), "--device", unmounted.Device()},
                       unmounted.Device() + ": disk sequence number " +
                           std::to_string(*reinsertedUnmounted.diskSequence - 1) + ", detected " +
                           std::to_string(*reinsertedUnmounted.diskSequence)});
    }
    const std::string cardBoot = card.BootSector(), unmountedBoot = unmounted.BootSector();
    for (const auto& c : all) {
        const HelperRun run = RunHelper(c.args);
        EXPECT_EQ(run.exit, FORMAT_EXIT_NOT_THE_CARD) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.lines, (Lines{"pEnumerator->Next..OK", "NotTheCard..Error " + c.why}))
            << ::testing::PrintToString(c.args);
        EXPECT_TRUE(card.IsMounted()) << "the card at the root was unmounted";
    }
    EXPECT_TRUE(card.BootSector() == cardBoot) << "the card at the root was written";
    EXPECT_TRUE(unmounted.BootSector() == unmountedBoot) << "the unmounted card was written";
    EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
    if (!sequences)
        std::cout << "[ NOTE     ] no disk sequence numbers here: only the device numbers were tried\n";
}
