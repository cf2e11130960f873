// A stand-in for pkexec on a machine without a polkit agent. A test installs a
// copy setuid root; it then runs one format helper as root, as pkexec would
// after a granted authentication, or, with FENROW_STAND_IN_REFUSE set, ends as
// pkexec does when the user dismisses the authentication dialog.
//
// The helper it runs is the one that polkit's action would name: the path
// written in "allowed-helper" beside the copy (a root-owned file that no one
// else may write, as polkit's action files are), else the one it was built with.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

std::string AllowedHelper()
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path = path.substr(0, path.rfind('/') + 1) + "allowed-helper";
    struct stat info {};
    std::string allowed;
    std::ifstream file(path);
    if (::stat(path.c_str(), &info) == 0 && info.st_uid == 0 && (info.st_mode & 022) == 0 &&
        std::getline(file, allowed) && !allowed.empty())
        return allowed;
    return FENROW_FORMAT_HELPER;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string allowed = AllowedHelper();
    if (argc < 2 || argv[1] != allowed) {
        std::fprintf(stderr, "elevation stand-in: runs only %s\n", allowed.c_str());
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
