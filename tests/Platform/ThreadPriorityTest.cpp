/*
 * Checks that LowerCurrentThreadPriority raises the nice value of the calling thread only: a
 * worker thread ends at 10 or more, while the main thread keeps its value.
 */
#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

TEST(ThreadPriority, OnlyTheCallingThreadGivesWay) {
    const int mainBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int worker = -100;
    std::thread([&] {
        LowerCurrentThreadPriority();
        worker = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }).join();
    EXPECT_GE(worker, 10);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainBefore) << "the rest of the process is left";
}
