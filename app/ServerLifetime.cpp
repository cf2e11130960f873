#include "app/ServerLifetime.h"

#include "app/FenrowDlg.h"
#include "app/OleLock.h"
#include "platform/EnvironmentNumber.h"

#include <QCoreApplication>

#include <cstdio>
#include <limits>

CServerLifetime::CServerLifetime(QDBusConnection bus) : m_bus(std::move(bus))
{
    m_bWasConnected = m_bus.isConnected();
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] { OnIdleTimeout(); });
    m_idle.start(IdleTimeoutMs());
    // The bus library notices a closed connection only as a state, not as a
    // signal the program can connect to: look at it now and then.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (m_bEnding)
            EndServer();
        else
            CheckConnection();
    });
    m_poll.start(kPollMs);
}

int CServerLifetime::IdleTimeoutMs()
{
    return static_cast<int>(
        EnvironmentNumber(kIdleTimeoutVariable, 1, std::numeric_limits<int>::max()).value_or(kIdleTimeoutMs));
}

void CServerLifetime::CheckConnection()
{
    if (m_bWasConnected && !m_bus.isConnected()) {
        std::fprintf(stderr, "fenrow: the session bus connection is lost; ending\n");
        EndServer();
    }
}

void CServerLifetime::OnIdleTimeout()
{
    if (AfxOleGetLockCount() == 0 && !m_bEnding) {
        std::fprintf(stderr, "fenrow: no automation client asked for an object; ending\n");
        EndServer();
    }
}

void CServerLifetime::EndServer()
{
    m_bEnding = true;
    auto* dialog = dynamic_cast<CFenrowDlg*>(AfxGetMainWnd());
    if (dialog != nullptr && dialog->IsRunInProgress())
        return; // the poll comes back
    m_poll.stop();
    QCoreApplication::exit(0);
}
