#pragma once
// A window on a thread of its own that records every message it receives, for
// tests that need to see what a task sends or posts.
#include "device/CardFault.h"
#include "platform/MessageLoop.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool sent;                                // true when the sender was waiting (a send)
    std::string text;                         // the text a pointer parameter named, when the message carries one
    std::chrono::steady_clock::time_point at; // when it arrived
};

class RecordingWindow {
public:
    // Called on the window's thread for every message; may fill in the text.
    using Reaction = std::function<LRESULT(RecordedMessage&)>;

    explicit RecordingWindow(Reaction reaction = {});
    ~RecordingWindow();

    HWND Handle() const { return m_window; }
    std::vector<RecordedMessage> Messages() const;
    // Waits until a message of that kind has arrived.
    bool WaitFor(UINT message, std::chrono::milliseconds timeout);
    // Unregisters the window from its own thread.
    void Close();

private:
    void ThreadMain();
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    Reaction m_reaction;
    mutable std::mutex m_mutex;
    std::vector<RecordedMessage> m_messages;
    CMessageLoop* m_loop = nullptr;
    HWND m_window = nullptr;
    std::thread m_thread;
};

// The text behind a message parameter that points at a string, for the
// messages that carry one (stage, copy and check failures, device probe and
// status, the amounts' names, the card check's files).
std::string TextOfMessage(UINT message, WPARAM wParam, LPARAM lParam);

// What a WM_COPY_FAILED or WM_CHECK_FAILED says of the card: its fault and
// the failed call's errno.
CardFailure CardFailureOf(const RecordedMessage& record);
