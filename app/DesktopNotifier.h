#pragma once
// Tells the desktop (its notification server, org.freedesktop.Notifications on
// the session bus) that something happened, for a user whose eyes are on
// another window. Without a server, or without a bus, nothing is shown and a
// line goes to standard error: a notice is a courtesy, never a fault.
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>

class CDesktopNotifier {
public:
    // The name of the desktop entry (without ".desktop") and of the icon, as
    // installed (res/org.fenrow.Fenrow.desktop.in, res/icons/).
    static constexpr const char* kDesktopEntry = "org.fenrow.Fenrow";

    enum class Urgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

    explicit CDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    // appName is also the notice's title. Does not wait for the server: the
    // call's answer arrives through the event loop. A notice replaces the
    // last one shown, so that a run's end does not pile on an earlier one's.
    void Notify(const QString& appName, const QString& body, Urgency urgency);

private:
    void OnReply(QDBusPendingCallWatcher* watcher);

    QDBusConnection m_bus;
    // Parent of the calls waiting for their answers: they go with the notifier.
    QObject m_calls;
    uint m_nLastId = 0;
};
