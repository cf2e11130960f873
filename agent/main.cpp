// fenrow-agent: the session's card watcher (see docs/desktop.md).
#include "agent/AgentOptions.h"
#include "agent/AutostartSwitch.h"
#include "agent/CardAgent.h"
#include "agent/MeteredLine.h"
#include "agent/SessionNotices.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One agent a session: a second start (by hand, or the desktop's and the
// user's both) would offer every card twice.
const QString kAgentName = QStringLiteral("org.fenrow.Fenrow.Agent");

int Fail(int status, const std::string& text)
{
    std::fprintf(stderr, "fenrow-agent: %s\n", text.c_str());
    return status;
}

// The agent that runs in this session stops (it holds no run then that the
// user asked for, or loses it as a killed fenrow-cli would: its downloads
// and their records stay).
void StopRunningAgent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusReply<uint> pid = bus.interface()->servicePid(kAgentName);
    if (pid.isValid() && pid.value() > 0 && static_cast<pid_t>(pid.value()) != ::getpid())
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
}

int Switch(bool on)
{
    std::string error;
    if (!(on ? CAutostartSwitch::TurnOn(error) : CAutostartSwitch::TurnOff(error)))
        return Fail(1, error);
    if (!on)
        StopRunningAgent();
    std::printf(on ? "fenrow-agent starts with your next session (%s removed)\n"
                   : "fenrow-agent stopped and does not start with your session any more (%s)\n",
                CAutostartSwitch::UserEntryPath().c_str());
    return 0;
}

// SIGTERM and SIGINT end the event loop, so that a run in progress is stopped
// and its lock let go by the flow's own end rather than by the kernel.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
}

void QuitOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    AgentOptions options;
    std::string error;
    if (!ParseAgentOptions(argc - 1, argv + 1, options, error))
        return Fail(kAgentExitUsage, error + " (see fenrow-agent --help)");
    if (options.command == AgentOptions::Command::Help) {
        std::fputs(AgentUsage(), stdout);
        return 0;
    }
    if (options.command == AgentOptions::Command::Version) {
        std::printf("fenrow-agent %s\n", FENROW_VERSION);
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (options.command != AgentOptions::Command::Watch)
        return Switch(options.command == AgentOptions::Command::Enable);

    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return Fail(kAgentExitNoBus, "no session bus: nothing could be told; not watching");
    if (!session.registerService(kAgentName)) {
        std::fprintf(stderr, "fenrow-agent: already watching in this session\n");
        return 0;
    }
    QuitOnSignals(app);

    CCardAgent::Settings settings;
    settings.source = CDriveSource(options.mountTable.empty() ? CDriveSource::kDefaultMountTable : options.mountTable,
                                   options.sysfs.empty() ? CDriveSource::kDefaultSysfsRoot : options.sysfs);
    settings.downloadHost = options.host;
    std::string folder;
    GetExecutableFolder(folder);
    settings.windowProgram = QString::fromStdString(folder + "fenrow");

    CSessionNotices notices(session);
    CMeteredLine metered(QDBusConnection::systemBus());
    CCardAgent agent(settings, notices, metered);
    if (!agent.Start())
        return Fail(kAgentExitNoWatch, "cannot watch the mount table " + settings.source.MountTablePath());
    return app.exec();
}
