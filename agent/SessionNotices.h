#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the
// session bus) as the agent uses it: notices with buttons (actions) where
// the server has them, replaced in place, and the user's answers. A server
// that does not answer shows nothing: a notice is a courtesy, never a fault.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CSessionNotices : public QObject {
    Q_OBJECT
public:
    enum class Urgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

    // The user pressed a button (its key) on the notice with that id.
    using ActionCall = std::function<void(uint id, const QString& key)>;
    // The notice went (expired, dismissed, closed).
    using ClosedCall = std::function<void(uint id)>;

    explicit CSessionNotices(QDBusConnection bus);

    void OnAction(ActionCall call) { m_onAction = std::move(call); }
    void OnClosed(ClosedCall call) { m_onClosed = std::move(call); }

    // Whether a server answers, and whether it shows buttons; asked anew each
    // time (a desktop may start or change its server during the session).
    // Also notes whether it reads markup in bodies, for the notices after.
    enum class Server { Unreachable, Plain, WithActions };
    Server Ask();

    // Shows a notice (in place of replaces when that is not 0) and returns
    // its id; 0 when the server did not take it. actions: key, label, ...
    // The body is plain text: it is escaped for a server that reads markup
    // (the window's own escape, CDesktopNotifier::EscapedBody).
    uint Show(uint replaces, const QString& summary, const QString& body, const QStringList& actions, Urgency urgency,
              int percent = -1);
    void Close(uint id);

private Q_SLOTS:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    ActionCall m_onAction;
    ClosedCall m_onClosed;
    // Until a server has said otherwise, bodies are escaped: a server that
    // reads markup would otherwise take a card's or a file's name for it.
    bool m_readsMarkup = true;
};
