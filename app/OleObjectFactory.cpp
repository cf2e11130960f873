/*
 * Serves one automation client over the bus: Register exports the object tree and takes the name,
 * handleMessage routes calls by path and member, and m_objects owns the proxies handed out.
 * Destroying a proxy gives back its lock on the application, so emptying the map can end the event
 * loop. That happens through the client's Release, through ReleaseClient when the client leaves
 * the bus, or through Revoke. m_nCreated never goes down, so a released object does not reopen the
 * factory.
 */
#include "app/OleObjectFactory.h"

#include "app/AutomationRegistration.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace {

std::unique_ptr<COleObjectFactory> g_pFactory;

const QString kObjectPrefix = QStringLiteral("%1/Object").arg(QLatin1String(COleObjectFactory::kFactoryPath));

} // namespace

COleObjectFactory::COleObjectFactory(QDBusConnection bus) : m_bus(std::move(bus))
{
    m_clients.setConnection(m_bus);
    m_clients.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&m_clients, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this](const QString& client) { ReleaseClient(client); });
}

COleObjectFactory::~COleObjectFactory()
{
    Revoke();
}

bool COleObjectFactory::Register()
{
    if (!m_bus.isConnected())
        return false;
    // Exported before the name is taken, so a client that sees the name finds the factory behind
    // it. SubPath also brings calls for the object paths below it here.
    if (!m_bus.registerVirtualObject(QLatin1String(kFactoryPath), this, QDBusConnection::SubPath))
        return false;
    m_bNameOwned = m_bus.registerService(QLatin1String(kProgId));
    if (!m_bNameOwned)
        m_bus.unregisterObject(QLatin1String(kFactoryPath), QDBusConnection::UnregisterTree);
    return m_bNameOwned;
}

void COleObjectFactory::Revoke()
{
    if (m_bNameOwned)
        m_bus.unregisterService(QLatin1String(kProgId));
    m_bNameOwned = false;
    m_bus.unregisterObject(QLatin1String(kFactoryPath), QDBusConnection::UnregisterTree);
    // Destroys the proxies still held, and with each its application lock.
    m_objects.clear();
}

bool COleObjectFactory::RegisterAll()
{
    g_pFactory = std::make_unique<COleObjectFactory>(QDBusConnection::sessionBus());
    if (g_pFactory->Register())
        return true;
    g_pFactory.reset();
    return false;
}

void COleObjectFactory::RevokeAll()
{
    g_pFactory.reset();
}

QString COleObjectFactory::introspect(const QString& path) const
{
    if (path == QLatin1String(kFactoryPath)) {
        QString nodes;
        // Child nodes are named relative to the factory's path: the object at
        // /Fenrow/Application/Object1 is listed as Object1.
        for (const auto& [objectPath, object] : m_objects)
            nodes += QStringLiteral("<node name=\"%1\"/>").arg(objectPath.mid(objectPath.lastIndexOf('/') + 1));
        return QStringLiteral("<interface name=\"%1\"><method name=\"CreateInstance\">"
                              "<arg name=\"object\" type=\"o\" direction=\"out\"/></method></interface>")
                   .arg(QLatin1String(kFactoryInterface)) +
               nodes;
    }
    if (m_objects.count(path) == 0)
        return QString();
    return QStringLiteral("<interface name=\"%1\"/><interface name=\"%2\"><method name=\"Release\"/></interface>")
        .arg(QLatin1String(kInterfaceIFenrow), QLatin1String(kUnknownInterface));
}

bool COleObjectFactory::handleMessage(const QDBusMessage& message, const QDBusConnection& /*connection*/)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.path() == QLatin1String(kFactoryPath) && message.member() == QLatin1String("CreateInstance")) {
        CreateInstance(message);
        return true;
    }
    if (m_objects.count(message.path()) != 0 && message.member() == QLatin1String("Release")) {
        Release(message);
        return true;
    }
    // QtDBus answers an unhandled call with an error; a second Release of the same object ends
    // here, as its path has left the map.
    return false;
}

void COleObjectFactory::CreateInstance(const QDBusMessage& message)
{
    // Single use: the first object takes this instance of the program.
    if (m_nCreated > 0) {
        m_bus.send(message.createErrorReply(QStringLiteral("Fenrow.Error.SingleUse"),
                                            QStringLiteral("this instance already serves a client")));
        return;
    }
    const QString path = kObjectPrefix + QString::number(++m_nCreated);
    // The proxy's constructor takes the application lock. The sender's bus name is stored as the
    // owner, which Release and ReleaseClient compare against.
    m_objects[path] = Object{std::make_unique<CFenrowDlgAutoProxy>(), message.service()};
    m_clients.addWatchedService(message.service());
    // The name is given up before the reply goes out, so by the time the client has its object
    // this process no longer owns the name.
    if (m_bNameOwned) {
        m_bus.unregisterService(QLatin1String(kProgId));
        m_bNameOwned = false;
    }
    m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    // A client that left before the watch began would never be seen leaving.
    if (!m_bus.interface()->isServiceRegistered(message.service()).value())
        ReleaseClient(message.service());
}

void COleObjectFactory::Release(const QDBusMessage& message)
{
    auto found = m_objects.find(message.path());
    // The lookup cannot fail, as handleMessage has checked the path.
    if (found->second.client != message.service()) {
        m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not this client's object")));
        return;
    }
    // Replied before the erase, since destroying the last proxy can end the event loop.
    m_bus.send(message.createReply());
    m_objects.erase(found);
}

void COleObjectFactory::ReleaseClient(const QString& client)
{
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        // erase returns the next element, which keeps the iterator valid.
        if (it->second.client == client)
            it = m_objects.erase(it);
        else
            ++it;
    }
    m_clients.removeWatchedService(client);
}
