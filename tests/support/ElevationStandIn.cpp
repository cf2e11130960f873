// A stand-in for pkexec on a machine without a polkit agent. A test installs a
// copy setuid root; it then runs the one format helper it was built for as
// root, as pkexec would after a granted authentication, or, with
// FENROW_STAND_IN_REFUSE set, ends as pkexec does when the user dismisses the
// authentication dialog.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) != FENROW_FORMAT_HELPER) {
        std::fprintf(stderr, "elevation stand-in: runs only %s\n", FENROW_FORMAT_HELPER);
        return kNotAuthorized;
    }
    if (std::getenv("FENROW_STAND_IN_REFUSE") != nullptr)
        return kDismissed;
    const std::string caller = std::to_string(::getuid());
    if (::setgid(0) != 0 || ::setuid(0) != 0) {
        std::perror("elevation stand-in");
        return kNotAuthorized;
    }
    ::clearenv();
    ::setenv("PKEXEC_UID", caller.c_str(), 1);
    ::execv(argv[1], argv + 1);
    std::perror("elevation stand-in");
    return kNotAuthorized;
}
