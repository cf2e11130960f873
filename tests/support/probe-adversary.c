// An adversary for the format helper's capacity probe, preloaded into the
// helper: it acts at the exact moment a test names, inside the probe, where
// a signal or a swapped disk from outside could only land by chance.
//
// Actions (FENROW_PROBE_ACTION), on the card's device (FENROW_PROBE_DEVICE):
//   signals  after the FENROW_PROBE_AT-th block written to the device (a
//            marker), SIGINT and then SIGHUP to the helper itself, as a
//            Ctrl-C and a closed terminal would send them
//   kill     after that write, SIGKILL: the helper dies with markers on the card
//   swap     at the probe's own open of the device (O_DIRECT), the loop
//            device is bound to another image (FENROW_PROBE_IMAGE) before the
//            open goes on: another disk with the same major:minor. An open
//            disk keeps its numbers, so the helper's own opens of the device
//            are closed first (a kernel that let the numbers go would
//            behave so); its O_PATH node stays.
// Each act gets a line in FENROW_PROBE_LOG, with whether the helper runs in
// a session of its own. The settings are read once and removed from the
// environment, so that mkfs.fat and other children run undisturbed.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static char device[PATH_MAX];
static char action[32];
static char image[PATH_MAX];
static char logPath[PATH_MAX];
static long writeAt;
static dev_t deviceNumber;
static long writes;
static int acted;

static void TakeSetting(const char* name, char* value, size_t size)
{
    const char* text = getenv(name);
    if (text != NULL && strlen(text) < size)
        strcpy(value, text);
    unsetenv(name);
}

__attribute__((constructor)) static void ReadSettings(void)
{
    char at[32] = "";
    TakeSetting("FENROW_PROBE_DEVICE", device, sizeof device);
    TakeSetting("FENROW_PROBE_ACTION", action, sizeof action);
    TakeSetting("FENROW_PROBE_IMAGE", image, sizeof image);
    TakeSetting("FENROW_PROBE_LOG", logPath, sizeof logPath);
    TakeSetting("FENROW_PROBE_AT", at, sizeof at);
    writeAt = atol(at);
    struct stat info;
    if (device[0] != '\0' && stat(device, &info) == 0 && S_ISBLK(info.st_mode))
        deviceNumber = info.st_rdev;
}

static int RealOpenat(int dir, const char* path, int flags, mode_t mode)
{
    static int (*real)(int, const char*, int, ...);
    if (real == NULL)
        real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    return real(dir, path, flags, mode);
}

static void Say(const char* what)
{
    if (logPath[0] == '\0')
        return;
    const int fd = RealOpenat(AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    dprintf(fd, "%s (session: %s)\n", what, getsid(0) == getpid() ? "own" : "caller's");
    close(fd);
}

static int IsTheDevice(int fd)
{
    struct stat info;
    return deviceNumber != 0 && fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == deviceNumber;
}

static void AfterWrite(int fd)
{
    if (acted || !IsTheDevice(fd) || ++writes != writeAt)
        return;
    if (strcmp(action, "signals") == 0) {
        acted = 1;
        Say("SIGINT and SIGHUP sent");
        kill(getpid(), SIGINT);
        kill(getpid(), SIGHUP);
    } else if (strcmp(action, "kill") == 0) {
        acted = 1;
        Say("SIGKILL sent");
        kill(getpid(), SIGKILL);
    }
}

// Binds the loop device to the other image, the helper's opens of it closed.
static void SwapDisk(void)
{
    acted = 1;
    DIR* fds = opendir("/proc/self/fd");
    if (fds != NULL) {
        for (struct dirent* entry; (entry = readdir(fds)) != NULL;) {
            const int fd = atoi(entry->d_name);
            const int flags = fcntl(fd, F_GETFL);
            if (entry->d_name[0] != '.' && fd != dirfd(fds) && flags >= 0 && (flags & O_PATH) == 0 && IsTheDevice(fd))
                close(fd);
        }
        closedir(fds);
    }
    // The detach completes at the last close of the device (newer kernels
    // always wait for it): the bind follows on a new open.
    int loop = RealOpenat(AT_FDCWD, device, O_RDWR | O_CLOEXEC, 0);
    const int cleared = loop >= 0 && ioctl(loop, LOOP_CLR_FD, 0) == 0;
    if (loop >= 0)
        close(loop);
    const int other = RealOpenat(AT_FDCWD, image, O_RDWR | O_CLOEXEC, 0);
    int bound = 0;
    for (int tries = 0; cleared && other >= 0 && !bound && tries < 200; ++tries) {
        loop = RealOpenat(AT_FDCWD, device, O_RDWR | O_CLOEXEC, 0);
        bound = loop >= 0 && ioctl(loop, LOOP_SET_FD, other) == 0;
        if (loop >= 0)
            close(loop);
        if (!bound)
            usleep(10000);
    }
    Say(bound ? "disk swapped" : "disk not swapped");
    if (other >= 0)
        close(other);
}

static void BeforeOpen(const char* path, int flags)
{
    struct stat info;
    if (acted || strcmp(action, "swap") != 0 || (flags & O_DIRECT) == 0 || path == NULL || stat(path, &info) != 0 ||
        !S_ISBLK(info.st_mode) || info.st_rdev != deviceNumber)
        return;
    SwapDisk();
}

static mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    BeforeOpen(path, flags);
    return RealOpenat(dir, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    BeforeOpen(path, flags);
    return RealOpenat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    const ssize_t put = real(fd, data, length, offset);
    AfterWrite(fd);
    return put;
}

ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) __attribute__((alias("pwrite")));
