#pragma once
// Window messages between threads. A window is a handler registered together
// with the queue of the thread that owns it; the handler always runs on that
// thread. Send waits for the handler's result, Post queues and returns.
#include "platform/Types.h"

#include <functional>
#include <thread>

struct CWindowTag;
using HWND = CWindowTag*;

using MessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// What a window's thread offers the transport: a first-in first-out queue of jobs
// that the owning thread runs.
class IMessageQueue {
public:
    virtual ~IMessageQueue() = default;
    virtual void Enqueue(std::function<void()> job) = 0;
    virtual std::thread::id OwnerThread() const = 0;
};

// Registers a window; the queue must outlive the registration.
HWND RegisterWindow(IMessageQueue& queue, MessageHandler handler);

// Unregisters a window (call it on the window's own thread). Senders still
// waiting on it return 0 at once; queued posts are dropped.
void UnregisterWindow(HWND window);

BOOL IsWindow(HWND window);

// Runs the handler on the window's thread and returns its result; from the
// window's own thread the handler is called directly. 0 for no window.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues the message for the window's thread; FALSE for no window.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// TRUE inside a handler while another thread waits for it (a send).
BOOL InSendMessage();
