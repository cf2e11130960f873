/*
 * Checks the promises of SendMessage and PostMessage between threads, mostly against a
 * RecordingWindow, whose handler runs on a thread other than the test's. A send waits for the
 * handler's result, while a post only queues, in order for each sender. The later tests end the
 * window while sends are queued or still being made and require that every sender comes back, with
 * 0 where the handler did not answer. Promises, atomics and bounded waits fix the order of events,
 * so that a lost wakeup fails a test instead of blocking it.
 */
#include "platform/MessageLoop.h"
#include "support/RecordingWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(WindowMessages, NoWindowMeansNothingHappens)
{
    EXPECT_EQ(SendMessage(nullptr, 1, 2, 3), 0);
    EXPECT_EQ(PostMessage(nullptr, 1, 2, 3), FALSE);
    EXPECT_FALSE(IsWindow(nullptr));

    // The handle outlives its window on purpose: a stale handle must behave as a null one does,
    // giving 0 for a send and FALSE for a post.
    HWND gone;
    {
        RecordingWindow window;
        gone = window.Handle();
        EXPECT_TRUE(IsWindow(gone));
    }
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(SendMessage(gone, 1, 2, 3), 0);
    EXPECT_EQ(PostMessage(gone, 1, 2, 3), FALSE);
}

TEST(WindowMessages, SendRunsOnTheWindowThreadAndWaitsForTheResult)
{
    std::thread::id handlerThread;
    std::atomic<bool> handlerDone{false};
    RecordingWindow window([&](RecordedMessage& record) -> LRESULT {
        handlerThread = std::this_thread::get_id();
        // The pause makes a send that does not wait show itself: it would come back before
        // handlerDone is set. With wParam 21 the handler answers 42.
        std::this_thread::sleep_for(50ms);
        handlerDone = true;
        return static_cast<LRESULT>(record.wParam * 2);
    });
    LRESULT result = SendMessage(window.Handle(), 0x400, 21, 0);
    EXPECT_TRUE(handlerDone); // the sender came back only after the handler
    EXPECT_EQ(result, 42);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    ASSERT_EQ(window.Messages().size(), 1u);
    EXPECT_TRUE(window.Messages()[0].sent);
}

TEST(WindowMessages, PostsArriveInOrderFromEveryThread)
{
    RecordingWindow window;
    constexpr int kPerThread = 500;
    std::vector<std::thread> senders;
    senders.reserve(3);
    for (int sender = 0; sender < 3; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(PostMessage(window.Handle(), 0x500 + sender, static_cast<WPARAM>(i), 0));
        });
    }
    for (auto& sender : senders)
        sender.join();
    SendMessage(window.Handle(), 0x600, 0, 0); // behind every post of this thread's view
    // The next number expected from each sender. Message 0x501 belongs to sender 1, and its wParam
    // must be next[1], which then moves on by one. The order between different senders is left
    // open, as the threads run side by side.
    std::vector<int> next(3, 0);
    size_t posts = 0;
    for (const auto& record : window.Messages()) {
        if (record.message == 0x600)
            continue;
        ++posts;
        EXPECT_FALSE(record.sent);
        int sender = static_cast<int>(record.message - 0x500);
        EXPECT_EQ(static_cast<int>(record.wParam), next[sender]++);
    }
    // 3 senders with 500 posts each make 1500, so a lost or doubled post shows even where the
    // order holds.
    EXPECT_EQ(posts, 3u * kPerThread);
}

TEST(WindowMessages, SendFromTheWindowThreadCallsTheHandlerDirectly)
{
    // The window belongs to the test's own thread, and nothing runs this loop: a send that queued
    // its message would wait for itself forever. The direct call answers 41 + 1 = 42.
    CMessageLoop loop;
    int calls = 0;
    HWND window = RegisterWindow(loop, [&](UINT, WPARAM w, LPARAM) -> LRESULT {
        ++calls;
        EXPECT_FALSE(InSendMessage());
        return static_cast<LRESULT>(w + 1);
    });
    EXPECT_EQ(SendMessage(window, 1, 41, 0), 42);
    EXPECT_EQ(calls, 1);
    UnregisterWindow(window);
}

TEST(WindowMessages, AWaitingSenderIsReleasedWhenTheWindowGoesAway)
{
    std::promise<void> busy;
    std::promise<void> release;
    // Set before message 1 is posted, because the handler needs the window's own handle to
    // unregister it.
    std::atomic<HWND> self{nullptr};
    RecordingWindow window([&](RecordedMessage& record) -> LRESULT {
        if (record.message == 1) {
            busy.set_value();
            release.get_future().wait();
            UnregisterWindow(self); // the window goes away before it reaches the send
        }
        return 7;
    });
    self = window.Handle();
    // Keep the window's thread busy so that the send stays queued.
    PostMessage(window.Handle(), 1, 0, 0);
    // Once busy is set, the handler is inside message 1 and stays there until release, so the send
    // made next cannot be handled.
    busy.get_future().wait();
    auto sender = std::async(std::launch::async, [&] { return SendMessage(window.Handle(), 2, 0, 0); });
    EXPECT_EQ(sender.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(sender.wait_for(2s), std::future_status::ready);
    // The handler would have answered 7; 0 shows that the window's end released the sender.
    EXPECT_EQ(sender.get(), 0);
    for (const auto& record : window.Messages())
        EXPECT_NE(record.message, 2u);
}

// Senders racing the window's end: every send returns, within a bounded wait,
// with the handler's answer or (the window gone) 0, and a send made after the
// end returns 0.
TEST(WindowMessages, SendsRacingTheWindowsEndAllReturn)
{
    struct SenderOutcome {
        bool onlyKnownAnswers = true;
        LRESULT afterTheEnd = -1;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto window = std::make_unique<RecordingWindow>([](RecordedMessage&) -> LRESULT { return 1; });
        const HWND handle = window->Handle();
        // Shared with each sender rather than borrowed from the round: a failed wait leaves the
        // test early, and a detached thread may still read the flag afterwards.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::vector<std::future<SenderOutcome>> senders;
        for (int i = 0; i < 3; ++i) {
            std::packaged_task<SenderOutcome()> sender([handle, stop] {
                SenderOutcome outcome;
                while (!*stop) {
                    const LRESULT answer = SendMessage(handle, 3, 0, 0);
                    outcome.onlyKnownAnswers = outcome.onlyKnownAnswers && (answer == 0 || answer == 1);
                }
                outcome.afterTheEnd = SendMessage(handle, 3, 0, 0);
                return outcome;
            });
            senders.push_back(sender.get_future());
            // Detached: a sender stuck on the closed window fails the wait
            // below instead of hanging the test.
            std::thread(std::move(sender)).detach();
        }
        // Waits 0 to 4 ms, each length in four of the 20 rounds, so that the close meets the
        // senders at different points.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        // Closed before stop is set, so the senders are still sending while the window ends, and
        // their last send, made after they see stop, is sure to come after the close.
        window->Close();
        *stop = true;
        for (auto& sender : senders) {
            ASSERT_EQ(sender.wait_for(5s), std::future_status::ready) << "a send on the closed window never returned";
            const SenderOutcome outcome = sender.get();
            EXPECT_TRUE(outcome.onlyKnownAnswers);
            EXPECT_EQ(outcome.afterTheEnd, 0);
        }
        window.reset();
    }
}
