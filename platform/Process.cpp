#include "platform/Process.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

constexpr const char* kSystemFolders = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The folders that only the system's packages fill.
constexpr const char* kPackageFolders = "/usr/sbin:/usr/bin:/sbin:/bin";

std::string SearchFolders(const std::string& folders, const std::string& name)
{
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        // An empty element, as in "/bin::/usr/bin", means the current folder to a shell; here it
        // is passed over.
        if (folder.empty())
            continue;
        std::string candidate = folder;
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Reads the pipe to its end; the child's side is closed by then.
void ReadAll(int fd, std::string& output)
{
    char buffer[4096];
    for (;;) {
        // Only a signal's interruption is retried; the end of the data or another error stops the
        // loop and keeps what was read so far.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
}

// Ties the spawn actions to a scope, so that every early return from Run destroys them. Copying is
// off because two owners would destroy the same actions twice.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// A child's signal mask: empty.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

} // namespace

std::string FindProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string found = path ? SearchFolders(path, name) : std::string();
    return found.empty() ? SearchFolders(kSystemFolders, name) : found;
}

std::string FindSystemProgram(const std::string& name)
{
    // A slash in the name could lead outside the listed folders, so such a name finds nothing.
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    return SearchFolders(kPackageFolders, name);
}

namespace {

// Where the child's standard output and error go.
enum class ChildOutput { Inherit, Capture, Discard };

ProcessResult Run(const std::vector<std::string>& argv, ChildOutput mode, std::string* output, int passedFd = -1)
{
    ProcessResult result;
    if (argv.empty())
        return result;
    const std::string program = FindProgram(argv[0]);
    if (program.empty())
        return result;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Above the numbers the actions below write to, so that no dup2 lands on
    // it first, and never 3 itself (a dup2 onto itself would keep O_CLOEXEC).
    constexpr int kAboveChildNumbers = 10;
    const FileDescriptor passed(passedFd < 0 ? -1 : ::fcntl(passedFd, F_DUPFD_CLOEXEC, kAboveChildNumbers));
    if (passedFd >= 0 && !passed.IsOpen())
        return result;

    const bool capture = mode == ChildOutput::Capture;
    int pipeFds[2] = {-1, -1};
    if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(actions.Get(), pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.Get(), pipeFds[1], STDERR_FILENO);
    } else if (mode == ChildOutput::Discard) {
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    }
    if (passed.IsOpen())
        posix_spawn_file_actions_adddup2(actions.Get(), passed.Get(), PASSED_FILE_DESCRIPTOR);
    // A daemon the program leaves behind (a FUSE driver) must not keep our files open.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(),
                                             (passed.IsOpen() ? PASSED_FILE_DESCRIPTOR : STDERR_FILENO) + 1);

    // The child starts with no signal held back, whatever we hold meanwhile
    // (the format helper holds the ones that would end it): a FUSE driver
    // left behind must still end when it is told to.
    SpawnAttributes attributes;
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), args.data(), environ);
    if (capture) {
        ::close(pipeFds[1]);
        if (error == 0)
            ReadAll(pipeFds[0], *output);
        ::close(pipeFds[0]);
    }
    if (error != 0)
        return result;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    result.started = true;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::string* output)
{
    return Run(argv, output ? ChildOutput::Capture : ChildOutput::Inherit, output);
}

ProcessResult RunProcessQuietly(const std::vector<std::string>& argv)
{
    return Run(argv, ChildOutput::Discard, nullptr);
}

ProcessResult RunProcessWithFile(const std::vector<std::string>& argv, int fd, std::string* output)
{
    // Run takes a negative number to mean that no file is passed, so it is turned away here
    // instead of starting the program without its file.
    if (fd < 0)
        return {};
    return Run(argv, output ? ChildOutput::Capture : ChildOutput::Inherit, output, fd);
}

std::string PassedFilePath()
{
    return FileDescriptor::PathOf(PASSED_FILE_DESCRIPTOR);
}
