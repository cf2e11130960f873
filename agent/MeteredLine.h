#pragma once
// Whether the machine's connection is metered, as NetworkManager tells it on
// the system bus (its Metered property): "yes" and "guess-yes" count. Without
// NetworkManager nothing is known, and the line counts as not metered.
#include <QDBusConnection>

class CMeteredLine {
public:
    // NetworkManager's NMMetered values.
    static constexpr unsigned kYes = 1;
    static constexpr unsigned kGuessYes = 3;

    explicit CMeteredLine(QDBusConnection systemBus);

    // Asked anew each time: the machine may move to another network.
    bool IsMetered() const;

private:
    QDBusConnection m_bus;
};
