#include "InstalledProgram.h"

#include "app/AutomationRegistration.h"
#include "app/OleObjectFactory.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>

namespace {

// A client's object: the instance of the program that serves it (its unique
// bus name) and the object's path there.
struct ClientObject {
    QString server;
    QString path;
    QString error;
};

class AutomationBusTest : public ::testing::Test {
protected:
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
        QFile::remove(busService);
        ASSERT_TRUE(QFile::copy(m_program.DataHome() + service, busService));
        QDBusMessage reload = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
        QDBusConnection::sessionBus().call(reload);
    }

    static ClientObject Create(QDBusConnection bus = QDBusConnection::sessionBus())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kProgId), QLatin1String(COleObjectFactory::kFactoryPath),
            QLatin1String(COleObjectFactory::kFactoryInterface), QStringLiteral("CreateInstance"));
        QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {QString(), QString(), reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
        return {reply.service(), reply.arguments().value(0).value<QDBusObjectPath>().path(), QString()};
    }

    static QDBusMessage Release(const ClientObject& object, QDBusConnection bus = QDBusConnection::sessionBus())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(object.server, object.path,
                                                           QLatin1String(COleObjectFactory::kUnknownInterface),
                                                           QStringLiteral("Release"));
        return bus.call(call, QDBus::Block, 10000);
    }

    static bool OnBus(const QString& name)
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
    }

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
        return QString::fromLocal8Bit(file.readAll().replace('\0', ' ')).trimmed();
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

} // namespace
