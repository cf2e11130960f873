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

    // appName is also the notice's title; body is plain text (names from the
    // card or the archive among it), escaped here for a server that reads
    // markup in bodies. Does not wait for the server: its answers arrive
    // through the event loop (the first notice goes once the server has told
    // what it reads). A notice replaces the last one shown, so that a run's
    // end does not pile on an earlier one's.
    void Notify(const QString& appName, const QString& body, Urgency urgency);

    // plain as a body in the notification markup (&, < and > escaped): what
    // a server that reads markup shows as the text itself.
    static QString EscapedBody(const QString& plain);

private:
    enum class BodyMarkup : unsigned char { Unknown, Read, NotRead };

    void AskCapabilities(const QString& appName, const QString& body, Urgency urgency);
    void Send(const QString& appName, const QString& body, Urgency urgency);
    void OnReply(QDBusPendingCallWatcher* watcher);

    QDBusConnection m_bus;
    // Parent of the calls waiting for their answers: they go with the notifier.
    QObject m_calls;
    uint m_nLastId = 0;
    BodyMarkup m_bodyMarkup = BodyMarkup::Unknown;
};
