/*
 * Gives each step of a flow its default behaviour: a run announces the stage to the flow's window,
 * and completion signals the task's event and logs a line. Window messages and log lines go
 * through m_pFlow. Without a flow both are silently dropped.
 */
#include "engine/Task.h"

#include "engine/TaskFlow.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

IMPLEMENT_RUNTIME_CLASS(CTask, CObject)

CTask::CTask() = default;

CTask::~CTask()
{
    if (m_hEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hEvent);
        m_hEvent = INVALID_HANDLE_VALUE;
    }
}

BOOL CTask::Run()
{
    m_bCompleted = FALSE;
    return static_cast<BOOL>(Notify(*this, TaskStageNote{this}));
}

BOOL CTask::Abort()
{
    // The flag goes first, so a waiter woken by the event already finds it set.
    m_bAbort = TRUE;
    return SetEvent(m_hEvent);
}

void CTask::Complete()
{
    // The event is signalled once until Run clears the flag again; the log line is written on
    // every call.
    if (!m_bCompleted) {
        SetEvent(m_hEvent);
        m_bCompleted = TRUE;
    }
    char line[64 + kNameSize];
    std::snprintf(line, sizeof line, "%s Task Complete", m_szName);
    Log(line);
}

void CTask::SelectNext()
{
}

void CTask::Reset()
{
    m_pNext = nullptr;
    m_pFlow = nullptr;
    std::fill(std::begin(m_szName), std::end(m_szName), '\0');
    m_bLast = FALSE;
    m_bAbort = FALSE;
    m_bCompleted = FALSE;
    // Deliberately not closed: the base reset only forgets the handle.
    m_hEvent = INVALID_HANDLE_VALUE;
}

void CTask::SetName(std::string_view name)
{
    CopyUtf8Bounded(m_szName, sizeof m_szName, name);
}

bool CTask::CanNotify() const
{
    return m_pFlow != nullptr && m_pFlow->m_hWnd != nullptr && IsWindow(m_pFlow->m_hWnd);
}

LRESULT CTask::SendNotification(UINT message, WPARAM wParam, LPARAM lParam) const
{
    // 0 can also be the window's own answer, so it does not prove that nothing was sent.
    return CanNotify() ? SendMessage(m_pFlow->m_hWnd, message, wParam, lParam) : 0;
}

BOOL CTask::PostNotification(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return CanNotify() ? PostMessage(m_pFlow->m_hWnd, message, wParam, lParam) : FALSE;
}

void CTask::Log(const char* text) const
{
    if (m_pFlow != nullptr)
        m_pFlow->Log(text);
}
