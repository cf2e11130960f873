/*
 * Sends desktop notices over D-Bus without blocking, and logs to standard error when that fails.
 * The first notice starts a capability query, and its text travels with that query and is sent
 * from the reply. The answer is remembered, so later notices go out directly, with the body
 * escaped or plain to suit the server. Each successful reply leaves the notice's id behind for the
 * next send to replace.
 */
#include "app/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace {

// Serves as both the bus name and the interface name in the calls below.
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
    if (m_bodyMarkup == BodyMarkup::Unknown)
        AskCapabilities(appName, body, urgency);
    else
        Send(appName, body, urgency);
}

QString CDesktopNotifier::EscapedBody(const QString& plain)
{
    QString escaped;
    escaped.reserve(plain.size());
    // A single pass over the input never revisits what it added, so the & of an entity is not
    // escaped again: "a<b&c" becomes "a&lt;b&amp;c".
    for (const QChar c : plain) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// A server that reads markup in bodies says so ("body-markup"); one that does
// not shows an escape as it is written. Every server answers this call: one
// that does not is no server.
void CDesktopNotifier::AskCapabilities(const QString& appName, const QString& body, Urgency urgency)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_calls);
    // The texts are captured by copy because the caller's references may be gone when the answer
    // arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this, appName, body, urgency](QDBusPendingCallWatcher* finished) {
                         const QDBusPendingReply<QStringList> reply = *finished;
                         finished->deleteLater();
                         // This notice is dropped and m_bodyMarkup stays Unknown, so the next
                         // Notify asks again.
                         if (reply.isError()) {
                             LogNoNotice(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                             return;
                         }
                         m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup")) ? BodyMarkup::Read
                                                                                              : BodyMarkup::NotRead;
                         Send(appName, body, urgency);
                     });
}

void CDesktopNotifier::Send(const QString& appName, const QString& body, Urgency urgency)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The cast makes the urgency travel as a D-Bus byte, the type the notification specification
    // gives this hint.
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency))},
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
    };
    const QString shown = m_bodyMarkup == BodyMarkup::NotRead ? body : EscapedBody(body);
    // Order and types must match the Notify method's signature. An m_nLastId of 0 replaces
    // nothing; appName goes in twice, as sender and as title.
    call << appName << m_nLastId << QString::fromLatin1(kDesktopEntry) << appName << shown << QStringList() << hints
         << kServerTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
                     [this](QDBusPendingCallWatcher* finished) { OnReply(finished); });
}

// After an error the earlier id is kept, so the next notice still names the last one accepted.
void CDesktopNotifier::OnReply(QDBusPendingCallWatcher* watcher)
{
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        LogNoNotice(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    else
        m_nLastId = reply.value();
    // Deferred, because this runs inside the watcher's own signal.
    watcher->deleteLater();
}
