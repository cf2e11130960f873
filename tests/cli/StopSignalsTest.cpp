// The signals that end a terminal program become a stop request instead.
#include "cli/StopSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

bool Held(int signal)
{
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

} // namespace

// Each signal, sent to the process from another thread as a terminal or
// kill would, is read as the request and leaves the process running; the
// ones after it change nothing, and afterwards the signals go through as
// before (none left pending to end the test program).
TEST(StopSignals, EachStopSignalIsReadInsteadOfEndingTheProgram)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(CStopSignals::NameOf(signal));
        ASSERT_FALSE(Held(signal));
        {
            CStopSignals stop;
            EXPECT_TRUE(Held(signal));
            EXPECT_EQ(stop.Received(), 0);
            // A worker started now inherits the mask: the signal never cuts its calls.
            bool heldInWorker = false;
            std::thread([&heldInWorker, signal] { heldInWorker = Held(signal); }).join();
            EXPECT_TRUE(heldInWorker);
            ::kill(::getpid(), signal);
            EXPECT_EQ(stop.Received(), signal);
            ::kill(::getpid(), SIGINT);
            ::kill(::getpid(), SIGTERM);
            EXPECT_EQ(stop.Received(), signal) << "the first one counts";
        }
        EXPECT_FALSE(Held(signal));
    }
}
