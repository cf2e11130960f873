// An adversary for the format helper, preloaded into it in the test guest: at
// the worst moments of the helper's own work it swaps what is mounted at the
// place the helper was given. A card comes and goes on top of a fixed disk
// there: before each read of the mount table, each open of a device node and
// each unmount the helper makes, the card is taken away if it is on top and
// put back if it is not. A helper that decides from more than one look at the
// mounts (or acts on a path after it looked) is then shown a removable card
// at one look and the fixed disk at the next, every time, instead of at the
// rare moment a random swap happens to fall between two looks.
//
// Which of these moments it swaps at is a pattern, one letter a moment in
// their order: S swaps, - leaves the mounts as they are; none after the
// pattern's end. The test runs the helper under every pattern of a length
// from both scenes (card on top or not), so that every way of swapping at the
// helper's first moments is tried.
//
// Environment (read once and removed, so that mkfs.fat and other children run
// undisturbed): FENROW_ADVERSARY_PLACE (the folder), FENROW_ADVERSARY_CARD (the
// card's device), FENROW_ADVERSARY_PATTERN (default: swap at every moment),
// FENROW_ADVERSARY_LOG (a file that gets a line per moment).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

static char place[PATH_MAX];
static char card[PATH_MAX];
static char logPath[PATH_MAX];
static char pattern[PATH_MAX];
static int moment;   // the helper's moments so far
static int swapping; // no swap from inside a swap (its own reads and mounts)

static void TakeSetting(const char* name, char* value)
{
    const char* text = getenv(name);
    if (text != NULL && strlen(text) < PATH_MAX)
        strcpy(value, text);
    unsetenv(name);
}

__attribute__((constructor)) static void ReadSettings(void)
{
    TakeSetting("FENROW_ADVERSARY_PLACE", place);
    TakeSetting("FENROW_ADVERSARY_CARD", card);
    TakeSetting("FENROW_ADVERSARY_LOG", logPath);
    TakeSetting("FENROW_ADVERSARY_PATTERN", pattern);
}

static FILE* RealFopen(const char* path, const char* mode)
{
    static FILE* (*real)(const char*, const char*);
    if (real == NULL)
        real = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    return real(path, mode);
}

// The source of the topmost mount at the place, from the kernel's table.
static int CardOnTop(void)
{
    FILE* table = RealFopen("/proc/self/mountinfo", "re");
    if (table == NULL)
        return 0;
    char line[4096];
    char top[PATH_MAX] = "";
    while (fgets(line, sizeof line, table) != NULL) {
        char target[PATH_MAX];
        char source[PATH_MAX];
        const char* tail = strstr(line, " - ");
        if (sscanf(line, "%*s %*s %*s %*s %4095s", target) == 1 && tail != NULL &&
            sscanf(tail, " - %*s %4095s", source) == 1 && strcmp(target, place) == 0)
            strcpy(top, source);
    }
    fclose(table);
    return strcmp(top, card) == 0;
}

static int SwapsAt(int index)
{
    if (pattern[0] == '\0')
        return 1;
    return index < (int)strlen(pattern) && pattern[index] == 'S';
}

static void Swap(const char* kind, const char* what)
{
    if (place[0] == '\0' || card[0] == '\0' || swapping)
        return;
    swapping = 1;
    const int index = moment++;
    const char* did = "left as it was";
    if (SwapsAt(index)) {
        const int onTop = CardOnTop();
        const int done = onTop ? umount2(place, 0) : mount(card, place, "vfat", 0, NULL);
        did = onTop ? (done == 0 ? "card taken away" : "card not taken away")
                    : (done == 0 ? "card put back" : "card not put back");
    }
    if (logPath[0] != '\0') {
        FILE* log = RealFopen(logPath, "ae");
        if (log != NULL) {
            fprintf(log, "  %d %s %s: %s\n", index + 1, kind, what, did);
            fclose(log);
        }
    }
    swapping = 0;
}

static int IsMountTable(const char* path)
{
    return path != NULL && (strstr(path, "mountinfo") != NULL || strcmp(path, "/proc/mounts") == 0 ||
                            strcmp(path, "/proc/self/mounts") == 0 || strcmp(path, "/etc/mtab") == 0);
}

static void BeforeOpen(const char* path)
{
    if (IsMountTable(path))
        Swap("read", path);
    else if (path != NULL && strncmp(path, "/dev/", 5) == 0)
        Swap("open", path);
}

FILE* fopen(const char* path, const char* mode)
{
    BeforeOpen(path);
    return RealFopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    return fopen(path, mode);
}

static int RealOpenat(int dir, const char* path, int flags, mode_t mode)
{
    static int (*real)(int, const char*, int, ...);
    if (real == NULL)
        real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    return real(dir, path, flags, mode);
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
    BeforeOpen(path);
    return RealOpenat(dir, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    BeforeOpen(path);
    return RealOpenat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

int umount2(const char* target, int flags)
{
    static int (*real)(const char*, int);
    if (real == NULL)
        real = (int (*)(const char*, int))dlsym(RTLD_NEXT, "umount2");
    if (!swapping)
        Swap("unmount", target);
    return real(target, flags);
}
