#pragma once
// The base of every step of an update. A flow owns its tasks, runs one at a
// time on its worker thread and follows the link (m_pNext) that each task sets
// at the end of its run.
#include "engine/TaskNotifications.h"
#include "platform/KernelObjects.h"
#include "platform/RuntimeClass.h"
#include "platform/Types.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <cstddef>
#include <string_view>

class CTaskFlow;

class CTask : public CObject {
    DECLARE_RUNTIME_CLASS(CTask)
public:
    // Room for a stage name of 63 characters in UTF-8, and the terminator.
    static constexpr std::size_t kNameSize = 63 * 4 + 1;

    CTask();
    ~CTask() override;
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Announces the stage; concrete tasks do their work after it.
    virtual BOOL Run();
    // Asks the task to stop: long loops poll m_bAbort.
    virtual BOOL Abort();
    virtual void Complete();
    virtual void SelectNext();
    virtual void Reset();

    void SetName(std::string_view name);

    // The notification rule: only when the task has a flow whose window exists.
    LRESULT SendNotification(UINT message, WPARAM wParam, LPARAM lParam) const;
    BOOL PostNotification(UINT message, WPARAM wParam, LPARAM lParam) const;
    bool CanNotify() const;

    void Log(const char* text) const;

    CTask* m_pNext = nullptr;
    CTaskFlow* m_pFlow = nullptr;
    char m_szName[kNameSize] = {};
    BOOL m_bLast = FALSE;
    std::atomic<BOOL> m_bAbort{FALSE};
    HANDLE m_hEvent = INVALID_HANDLE_VALUE;
    BOOL m_bCompleted = FALSE;
};

// Sends or posts a typed notification, as its struct says.
template <typename Note>
LRESULT Notify(const CTask& task, const Note& note)
{
    static_assert(!Note::kCarriesPointer || Note::kDelivery == Delivery::Sent,
                  "a pointer into the worker's memory can only travel in a sent message");
    const MessageParams params = note.Pack();
    if constexpr (Note::kDelivery == Delivery::Sent)
        return task.SendNotification(Note::kMessage, params.wParam, params.lParam);
    else
        return task.PostNotification(Note::kMessage, params.wParam, params.lParam);
}
