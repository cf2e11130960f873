// Runs the tests under a private session bus of their own when dbus-run-session
// is there (FENROW_TEST_BUS=private), else without one (FENROW_TEST_BUS=missing).
// The private bus reads activation files from a fresh XDG_DATA_HOME.
#include "app/FenrowApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Walks the folders of PATH and reports whether one of them holds an executable of this name.
bool IsInPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // Without a further colon, find gives npos, which is cut to the length so the last folder
        // is still tried. For "/a:/b" the ends are 2 and 5, and start then becomes 6, past the
        // length, which ends the loop.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Starts this same program again as the child of dbus-run-session and returns its exit code. The
// variables set here reach the child through environ, and FENROW_TEST_BUS keeps it from starting
// yet another bus.
int RunUnderPrivateBus(int argc, char** argv)
{
    // A writable array, because mkdtemp puts the real folder name over the X characters.
    char dataHome[] = "/tmp/fenrow-bus-XXXXXX";
    if (mkdtemp(dataHome) == nullptr)
        return 1;
    std::filesystem::create_directories(std::string(dataHome) + "/dbus-1/services");
    setenv("XDG_DATA_HOME", dataHome, 1);
    setenv("FENROW_TEST_BUS", "private", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t child = 0;
    // If the spawn fails this value stays, and 1 does not read as a normal exit on Linux, so the
    // function returns 1.
    int status = 1;
    if (posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, args.data(), environ) == 0)
        waitpid(child, &status, 0);
    // Only after the child has ended, since the bus reads its activation files from this folder.
    std::filesystem::remove_all(dataHome);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // For the programs the tests start, in sanitizer builds.
    setenv("LSAN_OPTIONS", "suppressions=" FENROW_LSAN_SUPPRESSIONS, 0);
    setenv("TSAN_OPTIONS", "suppressions=" FENROW_TSAN_SUPPRESSIONS, 0);
    if (std::getenv("FENROW_TEST_BUS") == nullptr) {
        if (IsInPath("dbus-run-session"))
            return RunUnderPrivateBus(argc, argv);
        setenv("FENROW_TEST_BUS", "missing", 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Created after Google Test has taken its own options out of argc and argv.
    CFenrowApp application(argc, argv);
    return RUN_ALL_TESTS();
}
