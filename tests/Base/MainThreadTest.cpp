#include "Base/MainThread.h"
#include "Base/Cancellation.h"
#include "Base/Exceptions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

TEST(MainThread, WorkerHandsOverAndSeesErrors) {
    std::atomic<bool> ranOnMain{false}, sawError{false}, done{false};
    std::thread worker([&] {
        RunOnMainThread([&] { ranOnMain = IsMainThread(); });
        try {
            RunOnMainThread([] { throw EAbort(QStringLiteral("x")); });
        } catch (const EAbort&) {
            sawError = true;
        }
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sawError);
}

// The shut-down cannot be undone: these run in a child process of their own, which a watchdog ends
// should it hang (a worker waiting for a main thread that waits for it).
class MainThreadShutdown : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A worker that waits for the main thread when it begins its shut-down is let go with EAbort, its call
// never runs, and a worker that comes later does not wait at all. Every cancellation point stops its
// work from then on, with its scope's error.
TEST_F(MainThreadShutdown, WorkersNeverWaitForAMainThreadThatShutsDown) {
    const auto run = [] {
        StartHangWatchdog();
        std::atomic<int> ran{0};
        std::latch queued(1);
        QString first, later;
        std::thread waiting([&] {
            queued.count_down();
            try {
                RunOnMainThread([&] { ++ran; });
            } catch (const Exception& e) {
                first = e.ClassName();
            }
        });
        queued.wait();
        BeginShutdown(); // this thread serves nothing meanwhile: it is "in its shut-down"
        waiting.join();
        std::thread([&] {
            try {
                RunOnMainThread([&] { ++ran; });
            } catch (const Exception& e) {
                later = e.ClassName();
            }
        }).join();
        QCoreApplication::processEvents(); // the abandoned call is still queued: it must not run now
        RunOnMainThread([&] { ran += 10; }); // the main thread itself still runs its own calls
        QString outside, task;
        try {
            ThrowIfThreadStopped();
        } catch (const Exception& e) {
            outside = e.ClassName();
        }
        try {
            std::stop_source own;
            const TStopScope scope(own.get_token());
            ThrowIfThreadStopped();
        } catch (const Exception& e) {
            task = e.ClassName();
        }
        std::fprintf(stderr, "first=%s later=%s ran=%d outside=%s task=%s\n", qPrintable(first),
                     qPrintable(later), ran.load(), qPrintable(outside), qPrintable(task));
        std::fflush(stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "first=EAbort later=EAbort ran=10 outside=EAbort task=EOperationCancelled");
}
