#pragma once
// The agent's event loop as the queue of the window-message transport: the
// flow's notifications run on the agent's thread, in order.
#include "platform/WindowMessages.h"

#include <QObject>

class CAgentQueue : public IMessageQueue {
public:
    // The context must live longer than every window registered with this queue.
    explicit CAgentQueue(QObject* context);

    void Enqueue(std::function<void()> job) override;
    std::thread::id OwnerThread() const override { return m_owner; }

private:
    QObject* m_context;
    std::thread::id m_owner;
};
