#pragma once
// The automation server's class factory on the session bus: while the program
// runs as automation server it owns the name "Fenrow.Application" and exports
// a factory whose CreateInstance gives the caller a new CFenrowDlgAutoProxy.
// Single use: after the first object the name is given up, so that the next
// client starts a new instance of the program. A client gives an object back
// with Release on it, or by leaving the bus.
#include "app/FenrowDlgAutoProxy.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include <map>
#include <memory>

class COleObjectFactory : public QDBusVirtualObject {
public:
    static constexpr const char* kFactoryPath = "/Fenrow/Application";
    static constexpr const char* kFactoryInterface = "Fenrow.ClassFactory";
    static constexpr const char* kUnknownInterface = "Fenrow.IUnknown";

    explicit COleObjectFactory(QDBusConnection bus);
    ~COleObjectFactory() override;

    // Exports the factory and takes the service name; false when the bus
    // refused either (the program then runs without the server).
    bool Register();
    void Revoke();
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }

    // The one factory of the program, on the session bus.
    static bool RegisterAll();
    static void RevokeAll();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct Object {
        std::unique_ptr<CFenrowDlgAutoProxy> proxy;
        QString client;
    };

    void CreateInstance(const QDBusMessage& message);
    void Release(const QDBusMessage& message);
    void ReleaseClient(const QString& client);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_clients;
    std::map<QString, Object> m_objects;
    int m_nCreated = 0;
    bool m_bNameOwned = false;
};
