// Runs the tests in a desktop session of their own: a private session bus
// (dbus-run-session), on which at-spi2-core's accessibility bus starts when it
// is first asked for, and a virtual display (Xvfb) for the window, with Qt's
// accessibility bridge on. Without those parts the tests skip and say which
// is missing (FENROW_ATSPI_MISSING).
#include "QtTestSupport.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Debian's programs, not whatever else a PATH holds: the accessibility
// bindings are Debian's Python's.
const char* const kSessionRunner = "/usr/bin/dbus-run-session";
const char* const kDisplayServer = "/usr/bin/Xvfb";

std::string MissingDesktopParts()
{
    struct Part {
        const char* path;
        const char* package;
    } parts[] = {
        {kSessionRunner, "dbus-run-session (Debian package dbus)"},
        {kDisplayServer, "Xvfb (Debian package xvfb)"},
        {"/usr/libexec/at-spi-bus-launcher", "at-spi-bus-launcher (Debian package at-spi2-core)"},
        {"/usr/libexec/at-spi2-registryd", "at-spi2-registryd (Debian package at-spi2-core)"},
    };
    std::string missing;
    for (const Part& part : parts) {
        if (access(part.path, X_OK) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + part.package;
    }
    if (RunProgram({"/usr/bin/python3", "-c", "import pyatspi"}) != 0)
        missing += std::string(missing.empty() ? "" : ", ") + "pyatspi (Debian package python3-pyatspi)";
    return missing;
}

bool IsListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

int RunUnderPrivateBus(char** argv)
{
    setenv("FENROW_ATSPI_SESSION", "1", 1);
    // The accessibility bus puts its socket in the user's runtime folder (the
    // cache folder without one), under one name whatever the session: two
    // test programs at once would take each other's. A folder of this run's.
    char runtime[] = "/tmp/fenrow-atspi-XXXXXX";
    if (mkdtemp(runtime) != nullptr) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        setenv("FENROW_ATSPI_RUNTIME", runtime, 1);
    }
    std::vector<char*> args{const_cast<char*>(kSessionRunner), const_cast<char*>("--")};
    for (char** arg = argv; *arg != nullptr; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execv(kSessionRunner, args.data());
    return 127;
}

// A display of its own, on a number the server picks; empty when none came up.
std::string StartDisplay(std::unique_ptr<ChildProcess>& server)
{
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{kDisplayServer, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    const std::optional<std::string> number = server->ReadLineWithin(std::chrono::seconds(60));
    return number.has_value() && !number->empty() ? ":" + *number : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("LSAN_OPTIONS", "suppressions=" FENROW_LSAN_SUPPRESSIONS, 0);
    setenv("TSAN_OPTIONS", "suppressions=" FENROW_TSAN_SUPPRESSIONS, 0);
    std::unique_ptr<ChildProcess> display;
    if (!IsListingOnly(argc, argv) && std::getenv("FENROW_ATSPI_MISSING") == nullptr) {
        if (std::getenv("FENROW_ATSPI_SESSION") == nullptr) {
            const std::string missing = MissingDesktopParts();
            if (missing.empty())
                return RunUnderPrivateBus(argv);
            setenv("FENROW_ATSPI_MISSING", missing.c_str(), 1);
        } else if (const std::string name = StartDisplay(display); !name.empty()) {
            setenv("DISPLAY", name.c_str(), 1);
            // The bus starts the accessibility registry when it is first asked
            // for: on this display, so that the keys a driver types reach
            // the window.
            RunProgram({"/usr/bin/dbus-update-activation-environment", "DISPLAY=" + name});
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        } else {
            setenv("FENROW_ATSPI_MISSING", "a display: Xvfb did not start", 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    EnsureApplication();
    const int status = RUN_ALL_TESTS();
    if (const char* runtime = std::getenv("FENROW_ATSPI_RUNTIME"); runtime != nullptr) {
        std::error_code ignored; // the bus may still hold its socket: removed all the same
        std::filesystem::remove_all(runtime, ignored);
    }
    return status;
}
