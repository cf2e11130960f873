// The helper's tests keep its capacity probe's journals in a folder of their
// own, not in the real /run/fenrow: a helper killed in one case (on purpose,
// or by a fault) must not leave a journal for the next case, or another
// program, on the same loop device to restore from.
//
// Nothing in the helper is told where to go: the installed helper, run for a
// user through pkexec, must keep its journals where root's tools expect them,
// and no caller may point it elsewhere. Instead each test program, as root,
// enters a mount namespace of its own and mounts an empty tmpfs of root's at
// /run/fenrow there; every helper it starts inherits that namespace. Only a
// process with CAP_SYS_ADMIN over the machine's mounts can do this, which a
// user handing arguments or an environment to pkexec has not. The mounts the
// tests make (cards, marks in /sys) stay in that namespace too.
//
// The namespace starts as a copy of the machine's mounts, and on a machine
// whose mounts are private nothing that other test programs unmount later
// leaves the copy: another program's removable mark on /sys/block/loopN
// would outlive that program here and make a fixed loop device that later
// gets the same number look removable to the helper, and a copied card's
// mount would keep its loop device or FUSE daemon busy. So the copies of
// other programs' cards and marks are let go as the namespace begins.
#include "helper/ProbeJournal.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What other test programs had mounted when this one entered its namespace:
// loop devices' and FUSE file systems (their cards) and marks over a sysfs
// attribute (RemovableMark), deepest first.
std::vector<std::string> OtherProgramsMounts()
{
    std::vector<MountEntry> table;
    (void)ReadMountTable("/proc/self/mountinfo", table);
    const auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    std::vector<std::string> points;
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
        const bool card = entry->source.rfind("/dev/loop", 0) == 0 || entry->fsType.rfind("fuse", 0) == 0;
        const bool sysfsMark = entry->target.rfind("/sys/", 0) == 0 && endsWith(entry->target, "/removable");
        if (card || sysfsMark)
            points.push_back(entry->target);
    }
    return points;
}

class PrivateJournalFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (::geteuid() != 0)
            return; // the cases that run the helper skip
        const char* folder = CProbeJournal::kDefaultFolder;
        // The mount point; the installed helper makes the same folder itself.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (::mkdir(folder, 0700) != 0 && errno != EEXIST) ||
            ::mount("fenrow-test-journals", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=16m") !=
                0) {
            std::cerr << "helper tests: no journal folder of their own (" << std::strerror(errno)
                      << "): the cases that run the helper would share " << folder << "\n";
            std::abort();
        }
        for (const std::string& point : OtherProgramsMounts())
            (void)::umount2(point.c_str(), MNT_DETACH); // this namespace's copy only
    }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new PrivateJournalFolder);

} // namespace

// The journals of this program's helpers are not the machine's: a file
// system of its own at the folder, in another mount namespace than the one
// of the program that started this one (CTest, a shell).
TEST(PrivateJournalFolder, TheHelpersJournalsAreThisProgramsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root has a namespace of its own here";
    const std::string folder = CProbeJournal::kDefaultFolder;
    struct stat ours {
    }, run{};
    ASSERT_EQ(::stat(folder.c_str(), &ours), 0);
    ASSERT_EQ(::stat("/run", &run), 0);
    EXPECT_NE(ours.st_dev, run.st_dev) << folder << " is the machine's";
    EXPECT_EQ(ours.st_uid, 0u);
    EXPECT_EQ(ours.st_mode & 07777, 0700u);
    // Nor are other programs' cards and marks, which this namespace copied.
    EXPECT_EQ(OtherProgramsMounts(), std::vector<std::string>{});
    std::error_code error;
    EXPECT_NE(std::filesystem::read_symlink("/proc/self/ns/mnt", error),
              std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/ns/mnt", error));
}
