/*
 * Tests the stop helpers: ThrowIfStopped and SleepUnlessStopped on an explicit std::stop_token,
 * and TStopScope. TStopScope sets a per-thread token that ThrowIfThreadStopped consults without
 * being handed one. The caller or the scope chooses the error a check raises, EOperationCancelled
 * or EAbort, and Raised reduces the outcome to that class name.
 */
#include "Base/Cancellation.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// The class name of what Check raised, or empty when it returned.
QString Raised(const std::function<void()>& Check) {
    // Only Exception is caught; any other exception leaves the test.
    try {
        Check();
    } catch (const Exception& e) {
        return e.ClassName();
    }
    return {};
}

TEST(Cancellation, ACheckRaisesTheCallersErrorOnlyOnceStopped) {
    std::stop_source running, stopped;
    stopped.request_stop();
    // A default token can never stop, and a source not yet stopped raises nothing. A stopped one
    // raises the class that matches the TStopError passed in.
    const struct {
        const char* Name;
        std::stop_token Token;
        TStopError Error;
        QString Raised;
    } cases[] = {
        {"no source", std::stop_token(), TStopError::OperationCancelled, ""},
        {"running", running.get_token(), TStopError::Abort, ""},
        {"stopped task", stopped.get_token(), TStopError::OperationCancelled, "EOperationCancelled"},
        {"stopped wait", stopped.get_token(), TStopError::Abort, "EAbort"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raised([&] { ThrowIfStopped(c.Token, c.Error); }), c.Raised) << c.Name;
}

TEST(Cancellation, ASleepEndsWhenAStopIsRequested) {
    std::stop_source stop;
    // Not stopped: each sleeps its full millisecond and returns false, with a default token as
    // well.
    EXPECT_FALSE(SleepUnlessStopped(stop.get_token(), std::chrono::milliseconds(1)));
    EXPECT_FALSE(SleepUnlessStopped(std::stop_token(), std::chrono::milliseconds(1)));
    // Requested from another thread while it sleeps for an hour.
    std::thread waker([&] { stop.request_stop(); });
    // The waker may run before or during the sleep; either way the hour-long wait ends early and
    // returns true.
    EXPECT_TRUE(SleepUnlessStopped(stop.get_token(), std::chrono::hours(1)));
    waker.join();
    EXPECT_TRUE(SleepUnlessStopped(stop.get_token(), std::chrono::hours(1))) << "already stopped";
}

TEST(Cancellation, TheThreadsScopeReachesCodeThatWasNotHandedTheToken) {
    // Outside any scope the thread has a default token, so nothing is raised.
    EXPECT_FALSE(ThreadStopToken().stop_possible());
    EXPECT_EQ(Raised(ThrowIfThreadStopped), "");

    std::stop_source outer, inner;
    {
        const TStopScope task(outer.get_token());
        EXPECT_EQ(Raised(ThrowIfThreadStopped), "");
        outer.request_stop();
        // Inside the scope, the outer stop is seen through ThreadStopToken.
        EXPECT_TRUE(ThreadStopToken().stop_requested());
        {
            // A scope without a stop of its own leaves the task's in force.
            const TStopScope none{std::stop_token()};
            EXPECT_EQ(Raised(ThrowIfThreadStopped), "EOperationCancelled");
        }
        {
            const TStopScope wait(inner.get_token(), TStopError::Abort);
            EXPECT_EQ(Raised(ThrowIfThreadStopped), "") << "the innermost stop rules";
            inner.request_stop();
            EXPECT_EQ(Raised(ThrowIfThreadStopped), "EAbort");
        }
        // Leaving the inner scope brings back the task's stop and its error.
        EXPECT_EQ(Raised(ThrowIfThreadStopped), "EOperationCancelled");
        // Another thread's work is not this one's.
        QString elsewhere = "not run";
        std::thread([&] { elsewhere = Raised(ThrowIfThreadStopped); }).join();
        EXPECT_EQ(elsewhere, "");
    }
    // The scope's end restores the default token.
    EXPECT_FALSE(ThreadStopToken().stop_possible());
    EXPECT_EQ(Raised(ThrowIfThreadStopped), "");
}

} // namespace
