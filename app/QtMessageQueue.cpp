/*
 * Queues jobs on the context's thread; construct it there, as m_owner records the constructing
 * thread.
 */
#include "app/QtMessageQueue.h"

CQtMessageQueue::CQtMessageQueue(QObject* context) : m_context(context), m_owner(std::this_thread::get_id())
{
}

void CQtMessageQueue::Enqueue(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}
