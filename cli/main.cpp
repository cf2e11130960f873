// fenrow-cli: runs an update without a window.
#include "blockdev/DriveSource.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleFront.h"
#include "cli/StopSignals.h"
#include "device/DriveWatch.h"
#include "files/Paths.h"
#include "update/CardSurvey.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StatusTexts.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The prompt goes to standard error, which keeps standard output for the run's own lines. Only the
// exact answers y, Y and yes agree; an empty line, "Yes" or the end of input refuses.
bool ConfirmFormat(const std::string& root, const CardSurvey& survey)
{
    if (survey.NeedsQuestion())
        std::fprintf(stderr, "%s [y/N] ", FormatQuestionText(survey).c_str());
    else
        std::fprintf(stderr, "rebuild formats %s as FAT32: everything on it is lost. Go on? [y/N] ", root.c_str());
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Hands the status back so that a caller can print and return in one statement.
int Fail(int status, const std::string& text)
{
    std::fprintf(stderr, "fenrow-cli: %s\n", text.c_str());
    return status;
}

std::string VolumeLine(const CDriveSource& source, const std::string& root)
{
    // A FUSE card's file system reports no size: its block device's size then.
    const unsigned long long bytes = source.VolumeBytes(root);
    auto mount = source.FindMount(root);
    // In the units of the question before a format and of the progress.
    return root + "\t" + BytesText(bytes) + "\t" + (mount ? mount->fsType : std::string("?"));
}

void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout); // a reader at the other end of a pipe sees each event as it comes
}

// Without watch this returns 0 after the listing, even an empty one. With watch it returns only
// when waiting fails.
int ListVolumes(const CDriveSource& source, bool watch)
{
    // Watching starts before the listing, so that no change falls between.
    CDriveWatch watcher(source);
    // On standard error: standard output keeps only the volumes, for scripts.
    if (watcher.Roots().empty())
        std::fputs("fenrow-cli: no removable volume is mounted (connect the card and check that it is mounted)\n",
                   stderr);
    for (const auto& root : watcher.Roots())
        PrintLine(VolumeLine(source, root));
    if (!watch)
        return 0;
    // Tested after the listing, so the volumes are printed even where watching is impossible.
    if (watcher.Fd() < 0)
        return Fail(kExitSoftware, "cannot watch the mount table " + source.MountTablePath());
    for (;;) {
        pollfd waiting{watcher.Fd(), POLLIN, 0};
        // Waits without a timeout. A signal that interrupts the wait (EINTR) is no failure: the
        // loop just looks for changes and waits again.
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR)
            return Fail(kExitSoftware, "cannot wait for the mount table");
        // A removed volume is reported by its root alone, since its mount is no longer there to
        // give a size or type.
        for (const DriveChange& change : watcher.TakeChanges())
            PrintLine(change.added ? "added\t" + VolumeLine(source, change.root) : "removed\t" + change.root);
    }
}

// Why the run found no ready card at drive: the run itself only says that it
// ended.
std::string WhyNotReady(const CDriveSource& source, const std::string& drive)
{
    if (drive.empty())
        return "no removable volume is mounted";
    if (!source.FindMount(drive)) {
        struct stat info {};
        if (::stat(drive.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return "not a mount point: " + drive +
                   " (a folder, but no volume is mounted there; fenrow-cli --list shows the cards' mount points)";
        return "no such mount point: " + drive;
    }
    if (source.DriveType(drive) != DRIVE_REMOVABLE)
        return "not removable: " + drive + " (fixed disks, USB hard disks among them, are never updated)";
    return "not ready: " + drive + " (its file system does not answer)";
}

// Without --drive the user learns which card is taken before anything
// happens to it: on a shared machine it may be someone else's.
void NameTheCardTaken(const CDriveSource& source, const std::string& drive)
{
    std::fprintf(stderr, "fenrow-cli: no --drive given: using the removable volume %s\n",
                 VolumeLine(source, drive).c_str());
}

// Stops the flow as closing the window does and tells what that left.
int StopRun(int signal)
{
    return Fail(kExitStoppedBase + signal,
                std::string("stopped by ") + CStopSignals::NameOf(signal) +
                    " before the update's end; the download under way is kept and the next run resumes it");
}

} // namespace

int main(int argc, char** argv)
{
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc - 1, argv + 1, options, error))
        return Fail(kExitUsage, error + " (see fenrow-cli --help)");
    if (options.command == CliOptions::Command::Help) {
        std::fputs(CliUsage(), stdout);
        return 0;
    }
    if (options.command == CliOptions::Command::Version) {
        std::printf("%s\n", CliVersion().c_str());
        return 0;
    }
    const CDriveSource source(options.mountTable.empty() ? CDriveSource::kDefaultMountTable : options.mountTable,
                              options.sysfs.empty() ? CDriveSource::kDefaultSysfsRoot : options.sysfs);
    if (options.command == CliOptions::Command::List)
        return ListVolumes(source, options.watch);

    std::string drive = options.drive;
    if (drive.empty()) {
        auto removable = source.RemovableRoots();
        if (options.mode == UPDATE_MODE_REBUILD && removable.size() > 1)
            return Fail(kExitUsage, "several removable volumes are present; choose the card with --drive");
        if (!removable.empty()) {
            drive = removable.front();
            NameTheCardTaken(source, drive);
        }
    }
    bool formatConfirmed = false;
    if (options.mode == UPDATE_MODE_REBUILD) {
        // Asked before the run, so that nobody waits for the downloads first.
        const CardSurvey survey = drive.empty() ? CardSurvey() : SurveyCard(source, drive);
        if (!options.yes) {
            if (!::isatty(STDIN_FILENO)) {
                if (survey.NeedsQuestion())
                    std::fprintf(stderr, "%s\n", FormatQuestionText(survey).c_str());
                return Fail(kExitUsage, "rebuild formats the card: confirm with --yes when not on a terminal");
            }
            if (!ConfirmFormat(drive.empty() ? std::string("the card") : drive, survey))
                return Fail(kExitNotConfirmed, "not confirmed; nothing was done");
        } else if (survey.NeedsQuestion()) {
            std::fprintf(stderr, "%s\n--yes: formatting it.\n", FormatQuestionText(survey).c_str());
        }
        formatConfirmed = true;
    }
    UpdateRunRequest request = MakeRunRequest();
    request.mode = options.mode;
    request.cardRoot = drive;
    request.foreignCardConfirmed = formatConfirmed;
    if (!options.host.empty())
        request.downloadHost = options.host;
    request.driveSource = source;

    // Held back from here on: a Ctrl-C at the question above still ends the
    // program at once, with nothing done.
    CStopSignals stopSignals;
    auto* flow = new CFileUpdateTaskflow;
    int result;
    {
        CConsoleFront front(*flow, stdout, ::isatty(STDOUT_FILENO) != 0);
        result = front.RunUpdate(request, [&stopSignals] { return stopSignals.Received() != 0; });
        if (result == CConsoleFront::kStopRequested)
            std::fprintf(stderr, "fenrow-cli: %s: stopping the update...\n",
                         CStopSignals::NameOf(stopSignals.Received()));
    }
    // As the window's end: the front end is gone, the flow stops its worker.
    CTaskFlow::Destroy(flow);
    if (result == CConsoleFront::kStopRequested)
        return StopRun(stopSignals.Received());
    if (result == CConsoleFront::kBusy)
        return Fail(kExitBusy, "another update is running from this program folder (" +
                                   GetUpdateLockPath(request.staging.folder) + " is locked); nothing was done");
    if (result < 0)
        return Fail(kExitSoftware, "the update could not be started");
    if (result == FLOW_RESULT_DEVICE_NOT_READY)
        Fail(result, "no card was updated: " + WhyNotReady(source, drive));
    return result;
}
