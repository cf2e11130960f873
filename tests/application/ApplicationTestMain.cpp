// Runs the tests under a private session bus of their own when dbus-run-session
// is there (FENROW_TEST_BUS=private), else without one (FENROW_TEST_BUS=missing).
// The private bus reads activation files from a fresh XDG_DATA_HOME.
#include "app/FenrowApp.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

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

int RunUnderPrivateBus(int argc, char** argv)
{
    char dataHome[] = "/tmp/fenrow-bus-XXXXXX";
    if (mkdtemp(dataHome) == nullptr)
        return 1;
    std::filesystem::create_directories(std::string(dataHome) + "/dbus-1/services");
    setenv("XDG_DATA_HOME", dataHome, 1);
    setenv("FENROW_TEST_BUS", "private", 1);
    std::vector<std::string> args{"dbus-run-session", "--"};
    args.insert(args.end(), argv, argv + argc);
    const int status = RunProgramAttached(args);
    std::filesystem::remove_all(dataHome);
    return status >= 0 ? status : 1;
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
