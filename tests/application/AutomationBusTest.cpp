/*
 * Runs the installed program as a D-Bus server on the private session bus and watches its life
 * from outside. A call to the factory starts an instance by activation, CreateInstance hands back
 * an object, and the instance has to end once that object is released, its client leaves, no
 * client asks in time or the bus goes away. SetUp must register the program and make the bus
 * reread its service files before Create can work. From then on an instance is addressed by its
 * unique bus name, whose disappearance counts as its end.
 */
#include "InstalledProgram.h"

#include "app/AutomationRegistration.h"
#include "app/OleObjectFactory.h"
#include "app/ServerLifetime.h"
#include "support/SeamScopes.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A client's object: the instance of the program that serves it (its unique
// bus name) and the object's path there.
struct ClientObject {
    QString server;
    QString path;
    // Empty on success; otherwise the D-Bus error name and message, and server and path are empty.
    QString error;
};

class AutomationBusTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running. The bus outlives the
    // single test, so the service file is put in place anew for each one.
    void SetUp() override
    {
        const char* bus = std::getenv("FENROW_TEST_BUS");
        if (bus == nullptr || std::string(bus) != "private")
            GTEST_SKIP() << "needs dbus-run-session (Debian package dbus) for a private session bus";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // Registered where the private bus looks for activation files.
        ASSERT_EQ(m_program.Run({QStringLiteral("-RegserverPerUser")}, 20000), 0);
        const QString service = QStringLiteral("/dbus-1/services/Fenrow.Application.service");
        const QString busService = qEnvironmentVariable("XDG_DATA_HOME") + service;
        // QFile::copy refuses to overwrite, so the file an earlier test left has to go first.
        QFile::remove(busService);
        ASSERT_TRUE(QFile::copy(m_program.DataHome() + service, busService));
        QDBusMessage reload = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
        // The blocking call returns after the bus has answered, so the first Create does not race
        // the reload.
        QDBusConnection::sessionBus().call(reload);
    }

    // Addresses the well-known name, so the bus starts the program if nobody owns it; the 30
    // seconds include that start. The connection passed in becomes the client that holds the
    // object.
    static ClientObject Create(const QDBusConnection& bus = QDBusConnection::sessionBus())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kProgId), QLatin1String(COleObjectFactory::kFactoryPath),
            QLatin1String(COleObjectFactory::kFactoryInterface), QStringLiteral("CreateInstance"));
        QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {QString(), QString(), reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
        // The sender of the reply is the unique name of the instance that answered. The well-known
        // name would not do for later calls, as the instance gives it up and the next client gets
        // another one.
        return {reply.service(), reply.arguments().value(0).value<QDBusObjectPath>().path(), QString()};
    }

    // The bus argument decides who appears as the caller, which lets a test try a release from a
    // connection that does not hold the object. The reply is returned so that its error can be
    // checked.
    static QDBusMessage Release(const ClientObject& object, const QDBusConnection& bus = QDBusConnection::sessionBus())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            object.server, object.path, QLatin1String(COleObjectFactory::kUnknownInterface), QStringLiteral("Release"));
        return bus.call(call, QDBus::Block, 10000);
    }

    static bool OnBus(const QString& name)
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
    }

    // Asks every 50 ms until the name has no owner. A unique name is not given to another
    // connection while the bus runs, so a new instance cannot be mistaken for the old one.
    static bool WaitUntilGone(const QString& name, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (OnBus(name)) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    static QString CommandLineOf(const QString& name)
    {
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(name).value();
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // The kernel ends each argument with a NUL: "fenrow\0-Embedding\0" becomes "fenrow
        // -Embedding " and, trimmed, "fenrow -Embedding". A process that is already gone gives an
        // empty string.
        return QString::fromLocal8Bit(file.readAll().replace('\0', ' ')).trimmed();
    }

    // Programs the bus starts from now on get these variables.
    static void SetActivationEnvironment(const QMap<QString, QString>& variables)
    {
        // Qt can put the map into a message only once its type is registered for D-Bus.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        call << QVariant::fromValue(variables);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    InstalledProgram m_program;
};

TEST_F(AutomationBusTest, AClientGetsAnIFenrowObjectAndReleasingItEndsTheStartedProgram)
{
    const ClientObject object = Create();
    ASSERT_TRUE(object.error.isEmpty()) << object.error.toStdString();
    EXPECT_EQ(CommandLineOf(object.server), m_program.Program() + QStringLiteral(" -Embedding"));
    EXPECT_NE(QDBusConnection::sessionBus().interface()->serviceOwner(QLatin1String(kProgId)).value(), object.server)
        << "single use: the instance has given up the name";

    QDBusMessage introspect = QDBusMessage::createMethodCall(object.server, object.path,
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    const QString xml = QDBusConnection::sessionBus().call(introspect).arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"Fenrow.IFenrow\"")));

    // The reply is not looked at; what counts is that the process leaves the bus.
    Release(object);
    EXPECT_TRUE(WaitUntilGone(object.server)) << "the program under the client's control ends";
}

TEST_F(AutomationBusTest, EveryClientGetsAnInstanceOfItsOwn)
{
    const ClientObject first = Create();
    const ClientObject second = Create();
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    ASSERT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    EXPECT_NE(first.server, second.server);
    EXPECT_TRUE(OnBus(first.server));

    // Only the client that holds an object may release it.
    EXPECT_EQ(Release(first, QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger")))
                  .errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    // A refused release must leave both the object and its program in place.
    EXPECT_TRUE(OnBus(first.server));

    Release(first);
    Release(second);
    EXPECT_TRUE(WaitUntilGone(first.server));
    EXPECT_TRUE(WaitUntilGone(second.server));
}

TEST_F(AutomationBusTest, AClientThatLeavesTheBusReleasesItsObject)
{
    // The connection closes once no QDBusConnection refers to it any more.
    const ClientObject object =
        Create(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("leaver")));
    ASSERT_TRUE(object.error.isEmpty()) << object.error.toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("leaver"));
    EXPECT_TRUE(WaitUntilGone(object.server));
}

TEST_F(AutomationBusTest, AnInstanceThatNoClientAsksForAnObjectEndsWhenIdle)
{
    const QString idleMs = QStringLiteral("2000");
    // The built-in idle time is 30000 ms, longer than the 20000 ms waited for below, so the test
    // depends on this shorter value. The bus keeps it, so programs activated later in the same run
    // get it too.
    SetActivationEnvironment({{QLatin1String(CServerLifetime::kIdleTimeoutVariable), idleMs}});
    // An ordinary start is no server: the idle time is not its business.
    QProcessEnvironment shortIdle;
    shortIdle.insert(QLatin1String(CServerLifetime::kIdleTimeoutVariable), idleMs);
    // Started with the same short idle time but without -Embedding, so it shows that the switch
    // and not the variable makes a program end when idle.
    const auto ordinary = m_program.Start({}, shortIdle);

    // Looking at the factory starts the program by activation without asking for an object.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        QLatin1String(kProgId), QLatin1String(COleObjectFactory::kFactoryPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(introspect, QDBus::Block, 30000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString idle = reply.service();
    EXPECT_EQ(CommandLineOf(idle), m_program.Program() + QStringLiteral(" -Embedding"));
    EXPECT_TRUE(WaitUntilGone(idle, 20000)) << "an activated instance without objects ends";

    // One that serves a client stays past the idle time, until the client lets go.
    const ClientObject object = Create();
    ASSERT_TRUE(object.error.isEmpty()) << object.error.toStdString();
    // 3000 ms is past the 2000 ms idle time, so an instance that ignored its object would be gone
    // by now.
    QThread::msleep(3000);
    EXPECT_TRUE(OnBus(object.server));
    EXPECT_EQ(ordinary->state(), QProcess::Running) << "the ordinary start is still running";
    Release(object);
    EXPECT_TRUE(WaitUntilGone(object.server));
    // Nothing else ends the ordinary start, so the test has to do it.
    ordinary->kill();
    ordinary->waitForFinished();
}

TEST_F(AutomationBusTest, AnInstanceWhoseBusGoesAwayEnds)
{
    // A bus of its own, which the test can end.
    auto daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const QString address = QString::fromStdString(daemon->ReadLine());
    ASSERT_FALSE(address.isEmpty());
    QProcessEnvironment ownBus;
    ownBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    const auto program = m_program.Start({QStringLiteral("-Embedding")}, ownBus);

    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("own bus"));
    ASSERT_TRUE(bus.isConnected());
    QElapsedTimer timer;
    timer.start();
    // Create has to wait until the program started above has taken the name, or it would not reach
    // this instance. After 20 seconds the loop gives up and Create reports the error.
    while (!bus.interface()->isServiceRegistered(QLatin1String(kProgId)).value() && timer.elapsed() < 20000)
        QThread::msleep(50);
    // An object keeps the program from ending as idle: only the lost bus ends it.
    const ClientObject object = Create(bus);
    ASSERT_TRUE(object.error.isEmpty()) << object.error.toStdString();

    daemon.reset();
    EXPECT_TRUE(program->waitForFinished(15000)) << "still running without its bus";
    // A normal exit means the program ended by itself and was not brought down by a signal.
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    QDBusConnection::disconnectFromBus(QStringLiteral("own bus"));
}

// Tests shorten the idle time with decimal milliseconds; anything else leaves
// the built-in time.
TEST(ServerLifetime, TheIdleTimeIsReplacedOnlyByDecimalMilliseconds)
{
    // A null value stands for an unset variable. "+250" and " 250" are refused although common
    // number parsers take them, "0" is no usable time, and "99999999999" does not fit a 32-bit
    // int; all of these give 30000.
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 30000}, {"", 30000},     {"250", 250},    {"0", 30000},     {"-250", 30000},
        {"+250", 30000},  {" 250", 30000}, {"0x10", 30000}, {"250ms", 30000}, {"99999999999", 30000},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value == nullptr ? "(unset)" : value);
        const ScopedEnv idle(CServerLifetime::kIdleTimeoutVariable, value);
        EXPECT_EQ(CServerLifetime::IdleTimeoutMs(), expected);
    }
}

} // namespace
