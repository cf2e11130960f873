#pragma once
// What a process started by another inherits and the format helper must not
// work under: the caller's resource limits (pkexec passes them on: under
// `ulimit -f 1` SIGXFSZ killed the helper while it wrote its journal, the card
// left unmounted), its ignored signals (an ignored SIGCHLD makes the kernel
// reap mkfs.fat by itself, and the wait for it fails), its blocked signals
// (the hold's own, SignalHold.h, is the only one the helper keeps) and its
// umask. The helper sets its own at its start, before anything else.
//
//  - RLIMIT_FSIZE, RLIMIT_CPU and RLIMIT_AS: none (root may raise the hard
//    limit; where CAP_SYS_RESOURCE was taken from it, the soft one goes up
//    to the hard one); RLIMIT_NOFILE: at least kDescriptorsNeeded (as far as
//    the hard limit goes there); RLIMIT_CORE: 0, so that a crash leaves no
//    image of the card's blocks the probe read.
//  - SIGXFSZ ignored, so that a write past a limit set anyway fails with EFBIG
//    (which the journal and the probe take as a failed write) instead of
//    ending the helper halfway; every other signal's disposition its default.
//  - The signal mask empty.
//  - The umask 022, root's usual: a card mounted again by a driver that takes
//    its default permissions from the umask (vfat, fusefat) gets what a mount
//    by root gets, whatever the caller's was; the helper's own files and
//    folders name their modes.
void ResetInheritedState();

inline constexpr unsigned long kDescriptorsNeeded = 1024;
