#include "helper/InheritedState.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

void SetLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

// No limit; where even root may not lift the hard one (a container that took
// CAP_SYS_RESOURCE away), as far as it goes.
void Unlimit(int resource)
{
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(resource, &none) == 0)
        return;
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(resource, &limit);
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kDescriptorsNeeded)
        limit.rlim_cur = kDescriptorsNeeded;
    const rlim_t hard = limit.rlim_max;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)
        limit.rlim_max = limit.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        return;
    limit.rlim_cur = limit.rlim_max = hard; // as far as it goes
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void ResetSignals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = signal == SIGXFSZ ? SIG_IGN : SIG_DFL;
        ::sigaction(signal, &action, nullptr); // the numbers libc keeps for itself refuse: as they are
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

void ResetInheritedState()
{
    Unlimit(RLIMIT_FSIZE);
    Unlimit(RLIMIT_CPU);
    Unlimit(RLIMIT_AS);
    SetLimit(RLIMIT_CORE, 0, 0);
    RaiseDescriptorLimit();
    ResetSignals();
    ::umask(022);
}
