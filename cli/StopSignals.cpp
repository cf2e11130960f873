#include "cli/StopSignals.h"

#include <cerrno>
#include <initializer_list>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

} // namespace

CStopSignals::CStopSignals()
{
    const sigset_t set = StopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &m_previousMask);
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Held back with nobody to read them, they would end nothing at all.
    if (m_fd < 0)
        ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

CStopSignals::~CStopSignals()
{
    // What came after the first is taken here, so that letting the signals
    // through again does not end the process with it.
    (void)Received();
    if (m_fd < 0)
        return;
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    ::close(m_fd);
    ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

int CStopSignals::Received()
{
    if (m_received != 0 || m_fd < 0)
        return m_received;
    signalfd_siginfo info{};
    ssize_t got = 0;
    do {
        got = ::read(m_fd, &info, sizeof info);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof info))
        m_received = static_cast<int>(info.ssi_signo);
    return m_received;
}

const char* CStopSignals::NameOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
