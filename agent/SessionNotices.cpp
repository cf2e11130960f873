/*
 * Talks to the desktop's notification service over D-Bus. Ask and Show wait for the server, up to
 * three seconds a call, while Close sends its message and goes on. Ask has to come before Show,
 * because it stores whether the server reads markup and Show escapes the body by that. Button
 * presses and closed notices come back as signals, which the two slots hand to the callbacks if
 * they are set.
 */
#include "agent/SessionNotices.h"

#include "app/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The server's own default time on screen for a progress or closing notice;
// an offer stays until it is answered, as a question should.
constexpr int kServerTimeout = -1;
constexpr int kUntilAnswered = 0;
// A server that has not answered by then is not there for the user either.
constexpr int kCallTimeoutMs = 3000;
const QString kAppName = QStringLiteral("Fenrow");
const QString kIcon = QStringLiteral("org.fenrow.Fenrow");

QDBusMessage Call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

} // namespace

CSessionNotices::CSessionNotices(QDBusConnection bus) : m_bus(std::move(bus))
{
    // The signatures in SLOT have to match the signals' arguments, an id with a key and an id with
    // a reason; a mismatch shows only at run time.
    m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                  SLOT(NotificationClosed(uint, uint)));
}

CSessionNotices::Server CSessionNotices::Ask()
{
    if (!m_bus.isConnected())
        return Server::Unreachable;
    const QDBusReply<QStringList> reply =
        m_bus.call(Call(QStringLiteral("GetCapabilities")), QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return Server::Unreachable;
    m_readsMarkup = reply.value().contains(QStringLiteral("body-markup"));
    return reply.value().contains(QStringLiteral("actions")) ? Server::WithActions : Server::Plain;
}

uint CSessionNotices::Show(uint replaces, const QString& summary, const QString& body, const QStringList& actions,
                           Urgency urgency, int percent)
{
    // The urgency hint is a byte in the notification protocol, hence the cast to uchar; a plain
    // int would travel as another D-Bus type.
    QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency))},
        {QStringLiteral("desktop-entry"), QStringLiteral("org.fenrow.Fenrow")},
    };
    if (percent >= 0)
        hints.insert(QStringLiteral("value"), percent);
    // A resident notice stays up after a button is pressed, so whoever handles the press has to
    // close it.
    if (!actions.isEmpty())
        hints.insert(QStringLiteral("resident"), true);
    QDBusMessage call = Call(QStringLiteral("Notify"));
    call << kAppName << replaces << kIcon << summary << (m_readsMarkup ? CDesktopNotifier::EscapedBody(body) : body)
         << actions << hints << (actions.isEmpty() ? kServerTimeout : kUntilAnswered);
    const QDBusReply<uint> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        std::fprintf(stderr, "fenrow-agent: no desktop notification: %s\n", qUtf8Printable(reply.error().message()));
        // The protocol gives no notice the id 0, so callers can test for it as a failure and Close
        // ignores it.
        return 0;
    }
    return reply.value();
}

void CSessionNotices::Close(uint id)
{
    if (id == 0)
        return;
    QDBusMessage call = Call(QStringLiteral("CloseNotification"));
    call << id;
    m_bus.call(call, QDBus::NoBlock);
}

void CSessionNotices::ActionInvoked(uint id, const QString& key)
{
    if (m_onAction)
        m_onAction(id, key);
}

void CSessionNotices::NotificationClosed(uint id, uint /*reason*/)
{
    if (m_onClosed)
        m_onClosed(id);
}
