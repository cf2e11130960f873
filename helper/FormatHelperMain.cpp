// fenrow-format --card MAJOR:MINOR:SEQUENCE ROOT: formats the card mounted at
// ROOT as FAT32 and mounts it again as it was; with --device DEV instead of
// ROOT, formats the unmounted card DEV (a block device node) and leaves it
// unmounted (for a desktop whose own service unmounts and mounts the card);
// either only when the disk is the card the run detected (its device number
// and disk sequence number, FormatProtocol.h). fenrow-format --flush ROOT
// writes out and drops the cache of the card's block device instead (for a
// user who may not open the device node).
// It runs as root (directly, or through pkexec for a program that runs as the
// user) and trusts nothing but the mount table, sysfs and /dev: it finds the
// card's device itself, proves it a removable card on one view of the machine
// (CardSafety.h), formats through the very node it checked, and runs only the
// system's own mkfs.fat and fusefat.
//
// Standard output: the log lines of the steps (see FormatSteps.h). Exit
// status: one of its own, each with one meaning (FormatProtocol.h, listed for
// users in fenrow-format(8)); mkfs.fat's never passes through.
//
// It runs in a session of its own, so that the caller's terminal (a Ctrl-C
// there, the terminal closed) does not reach it, and holds back the signals
// that would end it while the card is unmounted (see FormatSteps.h).
#include "helper/FormatProtocol.h"
#include "helper/FormatSteps.h"
#include "helper/InheritedState.h"
#include "platform/Process.h"

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Leaves the caller's session. A process group's leader (a job a shell
// started) may not: a child of it goes on in a session of its own, and this
// process waits for it, deaf to the terminal, and ends as it ends.
void EnterOwnSession()
{
    if (::setsid() >= 0)
        return;
    const pid_t child = ::fork();
    if (child < 0)
        return; // the caller's session it is, then
    if (child == 0) {
        ::setsid();
        return;
    }
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        std::signal(signal, SIG_IGN);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            std::abort(); // the child is ours: it cannot be lost
    }
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    // Killed: so this process ends too, and the caller sees a killed helper
    // rather than an exit status of ours.
    std::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    std::abort();
}

// The exit for the status the steps ended with; each has one.
int ExitOf(int status)
{
    const FormatExit* exit = FormatExitOfStatus(status);
    if (exit == nullptr)
        std::abort();
    return exit->code;
}

void PrintLine(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int Usage()
{
    std::fprintf(stderr, "usage: fenrow-format --card MAJOR:MINOR:SEQUENCE ROOT (the card's mount point)\n"
                         "       fenrow-format --card MAJOR:MINOR:SEQUENCE --device DEV (the unmounted card)\n"
                         "       fenrow-format --flush ROOT\n"
                         "(absolute paths; SEQUENCE: the disk's sequence number, or none)\n");
    return FORMAT_EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv)
{
    // The caller's limits, signals, mask and umask are not ours (see InheritedState.h).
    ResetInheritedState();
    // Nothing from the caller's environment reaches the programs run as root.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::setenv("LC_ALL", "C", 1);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool flush = args.size() == 2 && args[0] == "--flush";
    const bool device = args.size() == 4 && args[0] == "--card" && args[2] == "--device";
    const bool root = args.size() == 3 && args[0] == "--card";
    const auto card = args.size() >= 3 ? ParseCardArgument(args[1]) : std::nullopt;
    if (!(flush || ((device || root) && card)) || !args.back().starts_with('/'))
        return Usage();
    const std::string& target = args.back();
    EnterOwnSession();
    CFormatSteps steps(CDriveSource(), PrintLine);
    if (flush)
        return ExitOf(steps.FlushMedium(target));
    steps.m_strFormatProgram = FindSystemProgram("mkfs.fat");
    steps.m_strFuseProgram = FindSystemProgram("fusefat");
    return ExitOf(device ? steps.FormatDevice(target, *card) : steps.Format(target, *card));
}
