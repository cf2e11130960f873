/*
 * Posts jobs with a queued connection, so Enqueue returns before they run.
 */
#include "agent/AgentQueue.h"

CAgentQueue::CAgentQueue(QObject* context) : m_context(context), m_owner(std::this_thread::get_id())
{
}

void CAgentQueue::Enqueue(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}
