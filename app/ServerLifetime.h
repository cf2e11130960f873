#pragma once
// Keeps a program started for an automation client from lingering, as
// activated bus services do: it ends when its bus connection is lost, and
// when no client has created an object within the idle time. A run in
// progress is let finish first: ending mid-run would leave the card half
// written.
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

class CServerLifetime : public QObject {
public:
    static constexpr int kIdleTimeoutMs = 30000;
    // Milliseconds that replace kIdleTimeoutMs when set (tests wait less).
    static constexpr const char* kIdleTimeoutVariable = "FENROW_AUTOMATION_IDLE_MS";
    static constexpr int kPollMs = 500;

    // The bus the server answers on; one that is not connected is never lost.
    explicit CServerLifetime(QDBusConnection bus);

    static int IdleTimeoutMs();

private:
    void CheckConnection();
    void OnIdleTimeout();
    // Ends the program once no run is in progress.
    void EndServer();

    QDBusConnection m_bus;
    QTimer m_idle;
    QTimer m_poll;
    bool m_bWasConnected = false;
    bool m_bEnding = false;
};
