/*
 * Runs a message loop on a thread of its own and records the messages its window gets. Handle()
 * works on that thread and appends under m_mutex, while Messages() hands out copies that WaitFor()
 * searches. m_loop points at a local variable of the thread, so it may be used only until the
 * destructor has quit the loop and joined.
 */
#include "support/RecordingWindow.h"

#include "engine/Task.h"
#include "update/Notifications.h"

#include <future>

std::string TextOfMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TASK_STAGE:
        return reinterpret_cast<CTask*>(wParam)->m_szName;
    case WM_COPY_FAILED:
    case WM_CHECK_FAILED:
    case WM_DEVICE_STATUS:
    case WM_DOWNLOAD_FILE:
    case WM_UNPACK_BEGIN:
    case WM_COPY_AMOUNT:
    case WM_CHECK_AMOUNT:
    case WM_CARD_FILE:
    case WM_DOWNLOAD_PLAIN:
    case WM_SHOW_ERROR:
        return lParam ? reinterpret_cast<const char*>(lParam) : "";
    default:
        return {};
    }
}

RecordingWindow::RecordingWindow(Reaction reaction) : m_reaction(std::move(reaction))
{
    // The thread refers to this local, so the constructor must not return before the wait below
    // ends. The wait also makes sure that m_loop and m_window are set when the caller gets the
    // object.
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] {
        CMessageLoop loop;
        m_loop = &loop;
        m_window = RegisterWindow(
            loop, [this](UINT message, WPARAM wParam, LPARAM lParam) { return Handle(message, wParam, lParam); });
        ready.set_value();
        loop.Run();
        UnregisterWindow(m_window);
    });
    ready.get_future().wait();
}

RecordingWindow::~RecordingWindow()
{
    m_loop->Quit();
    m_thread.join();
}

void RecordingWindow::Close()
{
    std::promise<void> done;
    // The loop runs on after this; only the window is gone. The wait below needs a running loop,
    // and would never end if called on the window's own thread.
    m_loop->Enqueue([this, &done] {
        UnregisterWindow(m_window);
        done.set_value();
    });
    done.get_future().wait();
}

LRESULT RecordingWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_DEVICE_PROBE carries a root first and then plain numbers; the test
    // reaction decides, so only the unambiguous texts are read here.
    RecordedMessage record{message,
                           wParam,
                           lParam,
                           InSendMessage() != FALSE,
                           TextOfMessage(message, wParam, lParam),
                           std::chrono::steady_clock::now()};
    // The reaction runs before the lock is taken, so it may call Messages(), which does not hold
    // this message yet. It changes the record in place, so a text it fills in is the one stored.
    LRESULT result = m_reaction ? m_reaction(record) : 0;
    std::lock_guard lock(m_mutex);
    m_messages.push_back(record);
    return result;
}

std::vector<RecordedMessage> RecordingWindow::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

bool RecordingWindow::WaitFor(UINT message, std::chrono::milliseconds timeout)
{
    // Messages from before the call count too, so an earlier one gives true at once. A timeout of
    // zero gives false without a look.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& record : Messages()) {
            if (record.message == message)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

CardFailure CardFailureOf(const RecordedMessage& record)
{
    // The path went with the send: only the numbers live on in the record.
    return CopyFailedNote::Unpack(record.wParam, 0).failure;
}
