#include "Platform/Termination.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <csignal>

// The system's request to end reaches the handler on the main thread, once; the next one is the system's
// own again (here: ignored, so that the test process survives it).
TEST(Termination, ARequestReachesTheHandlerOnTheMainThread) {
    int calls = 0;
    bool onMain = false;
    {
        QObject context;
        InstallTerminationHandler(&context, [&] {
            ++calls;
            onMain = QThread::currentThread() == context.thread();
        });
        std::raise(SIGTERM);
        EXPECT_TRUE(WaitFor([&] { return calls == 1; }));
        EXPECT_TRUE(onMain);
        InstallTerminationHandler(&context, [&] { calls += 10; });
        std::raise(SIGHUP);
        EXPECT_TRUE(WaitFor([&] { return calls == 11; }));
    }
    std::signal(SIGTERM, SIG_IGN);
    std::raise(SIGTERM);
    std::signal(SIGTERM, SIG_DFL);
    EXPECT_EQ(calls, 11);
}
