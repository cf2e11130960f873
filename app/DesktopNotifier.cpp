#include "app/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The server's own default time on screen.
constexpr int kServerTimeout = -1;

void LogNoNotice(const QString& why)
{
    std::fprintf(stderr, "fenrow: no desktop notification: %s\n", why.toLocal8Bit().constData());
}

} // namespace

CDesktopNotifier::CDesktopNotifier(QDBusConnection bus) : m_bus(std::move(bus))
{
}

void CDesktopNotifier::Notify(const QString& appName, const QString& body, Urgency urgency)
{
    if (!m_bus.isConnected()) {
        LogNoNotice(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency))},
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
    };
    call << appName << m_nLastId << QString::fromLatin1(kDesktopEntry) << appName << body << QStringList() << hints
         << kServerTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this](QDBusPendingCallWatcher* finished) { OnReply(finished); });
}

void CDesktopNotifier::OnReply(QDBusPendingCallWatcher* watcher)
{
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        LogNoNotice(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    else
        m_nLastId = reply.value();
    watcher->deleteLater();
}
