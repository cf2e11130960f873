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
#include "helper/ProbeJournal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    std::error_code error;
    EXPECT_NE(std::filesystem::read_symlink("/proc/self/ns/mnt", error),
              std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/ns/mnt", error));
}
