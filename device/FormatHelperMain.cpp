// fenrow-format: formats the card mounted at ROOT as FAT32 and mounts it again
// as it was; with --flush, writes out and drops the cache of the card's block
// device instead (for a user who may not open the device node). It runs as root (directly, or through pkexec for a program that
// runs as the user) and trusts nothing but the mount table, sysfs and /dev: it
// finds the card's device itself, refuses every disk that is not a removable
// one, and runs only the system's own mkfs.fat and fusefat.
//
// Standard output: the log lines of the steps. Exit status: the format's
// status (see FormatSteps.h) as a byte: 0, mkfs.fat's exit status, or
// 256 + FORMAT_ERROR_* (255 for no mount at ROOT, ...); with --flush 0,
// FLUSH_MEDIUM_FAILED or 256 + FORMAT_ERROR_*.
#include "device/FormatSteps.h"
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void PrintLine(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing from the caller's environment reaches the programs run as root.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::setenv("LC_ALL", "C", 1);
    const bool flush = argc == 3 && std::string(argv[1]) == "--flush";
    const char* root = argv[argc - 1];
    if ((argc != 2 && !flush) || root[0] != '/') {
        std::fprintf(stderr, "usage: fenrow-format [--flush] ROOT (the card's mount point, an absolute path)\n");
        return FORMAT_ERROR_NO_VOLUME & 0xFF;
    }
    CFormatSteps steps(CDriveSource(), PrintLine);
    if (flush)
        return steps.FlushMedium(root) & 0xFF;
    steps.m_strFormatProgram = FindSystemProgram("mkfs.fat");
    steps.m_strFuseProgram = FindSystemProgram("fusefat");
    return steps.Format(root) & 0xFF;
}
