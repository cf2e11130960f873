/*
 * Blocks a fixed set of signals for the object's lifetime and collects them by polling instead of
 * letting them be delivered. Arrived and the destructor both drain through TakePending, and
 * m_first keeps the first one taken, since a signal taken is no longer pending.
 */
#include "helper/SignalHold.h"

#include <array>
#include <cstring>
#include <ctime>

namespace {

constexpr std::array kHeldSignals{SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};

} // namespace

CSignalHold::CSignalHold()
{
    sigemptyset(&m_held);
    for (int signal : kHeldSignals)
        sigaddset(&m_held, signal);
    ::sigprocmask(SIG_BLOCK, &m_held, &m_previous);
}

CSignalHold::~CSignalHold()
{
    // Taken in before the mask goes back, or they would end the process now.
    TakePending();
    ::sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

void CSignalHold::TakePending()
{
    // The zero timeout makes sigtimedwait return at once; its -1 when nothing is pending ends the
    // loop.
    const timespec now{};
    for (int signal; (signal = ::sigtimedwait(&m_held, nullptr, &now)) > 0;) {
        if (m_first == 0)
            m_first = signal;
    }
}

int CSignalHold::Arrived()
{
    TakePending();
    return m_first;
}

std::string CSignalHold::NameOf(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}
