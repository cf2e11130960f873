/*
 * Starts programs through posix_spawnp and turns their end into one int, the exit code or -1. The
 * functions that run a program to its end pair Spawn with Reap and differ in where the output goes
 * and in whether a failed start throws. ChildProcess instead keeps the pid and the read end of a
 * pipe; m_pid becomes -1 once WaitForExit has reaped the child.
 */
#include "support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Starts the program with its standard output going to stdoutFd (the test's
// own when it is -1) and its standard error dropped when quietErrors; -1 when
// it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, bool quietErrors = false)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out the actions in the order they were added, so this copy must come
    // before the closing of descriptors from 3 up, which would take stdoutFd with it.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Tests start programs from several threads: a child must not keep another
    // thread's files open (a program being copied would stay "text file busy").
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

pid_t SpawnOrThrow(const std::vector<std::string>& argv, int stdoutFd)
{
    const pid_t pid = Spawn(argv, stdoutFd);
    if (pid < 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string SourcePath(const std::string& relative)
{
    return std::string(FENROW_SOURCE_DIR) + "/" + relative;
}

int RunProgram(const std::vector<std::string>& argv)
{
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int status = Reap(SpawnOrThrow(argv, quiet));
    ::close(quiet);
    return status;
}

int RunProgramAttached(const std::vector<std::string>& argv)
{
    const pid_t pid = Spawn(argv, -1);
    return pid < 0 ? -1 : Reap(pid);
}

int RunProgramQuietly(const std::vector<std::string>& argv)
{
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, quiet, true);
    ::close(quiet);
    return pid < 0 ? -1 : Reap(pid);
}

std::string ProgramOutput(const std::vector<std::string>& argv)
{
    // A file rather than a pipe: nothing to drain while the program runs.
    FILE* captured = std::tmpfile();
    if (captured == nullptr)
        return {};
    std::string output;
    const pid_t pid = Spawn(argv, fileno(captured), true);
    if (pid >= 0 && Reap(pid) == 0) {
        // The child wrote through the same open file, so the shared offset stands at the end of
        // its output; without the rewind nothing would be read.
        std::rewind(captured);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, captured)) > 0;)
            output.append(buffer, got);
    }
    std::fclose(captured);
    return output;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    // The test's own copy of the write end is closed right after the start: while it stayed open,
    // reading would never meet the end of the output.
    m_pid = SpawnOrThrow(argv, fds[1]);
    ::close(fds[1]);
    m_stdout = fds[0];
}

ChildProcess::~ChildProcess()
{
    // A child already reaped has m_pid -1, and kill with -1 would signal every process the user
    // may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        Reap(m_pid);
    }
    ::close(m_stdout);
}

void ChildProcess::Signal(int signal) const
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

// Asks for the child before looking at the clock, so a zero timeout still checks once. An exit
// status is handed out once: later calls find m_pid at -1 and return nothing.
std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0 && errno != EINTR) {
            m_pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        ::usleep(20'000);
    }
    return std::nullopt;
}

std::string ChildProcess::ReadLine()
{
    std::string line;
    char c = 0;
    // Reads one byte at a time, so that nothing after the newline is taken from the pipe and lost
    // to the next call.
    while (::read(m_stdout, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::optional<std::string> ChildProcess::ReadLineWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Taken anew for each byte, so slow output cannot stretch the total time. The cast drops
        // fractions: 0.6 ms left counts as 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char c = 0;
        const ssize_t got = ::read(m_stdout, &c, 1);
        // poll also wakes for a closed pipe, and the read then gives 0. An unfinished last line
        // stays in m_partial.
        if (got == 0)
            m_bOutputEnded = true;
        if (got != 1)
            return std::nullopt;
        if (c == '\n') {
            std::string line;
            line.swap(m_partial);
            return line;
        }
        m_partial += c;
    }
}
