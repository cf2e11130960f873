/*
 * Reads one NetworkManager property over D-Bus and blocks the calling thread while it waits, for
 * at most two seconds a call.
 */
#include "agent/MeteredLine.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
constexpr int kCallTimeoutMs = 2000;

} // namespace

CMeteredLine::CMeteredLine(QDBusConnection systemBus) : m_bus(std::move(systemBus))
{
}

bool CMeteredLine::IsMetered() const
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kService << QStringLiteral("Metered");
    const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return false;
    // The property arrives wrapped in a D-Bus variant, hence the unwrapping before the conversion;
    // a value that is no number becomes 0 and counts as not metered.
    const unsigned metered = reply.value().variant().toUInt();
    return metered == kYes || metered == kGuessYes;
}
