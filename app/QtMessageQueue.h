#pragma once
// The message queue of a Qt thread for the window-message transport: jobs run
// in the event loop of the thread that owns the context object, in order.
#include "platform/WindowMessages.h"

#include <QObject>

class CQtMessageQueue : public IMessageQueue {
public:
    // The context must live longer than every window registered with this queue.
    explicit CQtMessageQueue(QObject* context);

    void Enqueue(std::function<void()> job) override;
    std::thread::id OwnerThread() const override { return m_owner; }

private:
    QObject* m_context;
    std::thread::id m_owner;
};
