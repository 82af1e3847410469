/*
 * Tests the install task lifecycle. A task made by TInstallTask::Create runs its work once, on
 * another thread, after Start. It reports start, completion or error to subscribers on the main
 * thread, and ends as tsSuccess or tsFail, or as tsPaused after a pause. TListener counts those
 * notifications, and TGate parks the work at a known point so the test can Cancel, Pause or clear
 * the shared task lists while the work is still running.
 */
#include "Base/MainThread.h"
#include "Service/Install/Tasks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// Counts the notifications of one task, and on which thread they arrived.
struct TListener {
    // One counter per kind of notification, each raised by Note; the tests expect each to be 0 or
    // 1 per run.
    int Starts = 0, Completes = 0, Errors = 0;
    bool AllOnMainThread = true;
    // Subscribes with this listener as owner under a key per event, then records the task so Note
    // can check that every notification comes from it.
    void Attach(TInstallTask& Task) {
        Task.SubscribeOnStart({this, "start", [this](void* s) { Note(s, Starts); }});
        Task.SubscribeOnComplete({this, "complete", [this](void* s) { Note(s, Completes); }});
        Task.SubscribeOnError({this, "error", [this](void* s) { Note(s, Errors); }});
        FTask = &Task;
    }
    void Note(void* Sender, int& Counter) {
        EXPECT_EQ(Sender, FTask);
        // Once a notification arrives off the main thread, the flag stays false for good.
        AllOnMainThread = AllOnMainThread && IsMainThread();
        ++Counter;
    }
    TInstallTask* FTask = nullptr;
};

// tsCanceled and tsPaused are not counted as ended, so a wait on this goes on until the work has
// really returned.
bool Finished(const TInstallTask& Task) {
    return Task.Status() == tsSuccess || Task.Status() == tsFail;
}

// A gate the work waits at until the test opens it. Given a stop, it is a cancellation point too.
struct TGate {
    std::atomic<bool> Reached{false};
    // Reached is set before waiting so a polling test knows the work is parked. wait returns false
    // when Stop is requested before FOpen turns true, and that becomes a cancellation thrown
    // inside the work. With the default empty token, only Open ends the wait.
    void Pass(std::stop_token Stop = {}) {
        std::unique_lock lock(FLock);
        Reached = true;
        if (!FChanged.wait(lock, Stop, [this] { return FOpen; }))
            ThrowStopped(TStopError::OperationCancelled);
    }
    // The flag is set under the lock so a waiter that checks it cannot miss the notify that
    // follows.
    void Open() {
        {
            std::lock_guard lock(FLock);
            FOpen = true;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable_any FChanged;
    bool FOpen = false;
};

class InstallTasksTest : public ::testing::Test {
protected:
    void TearDown() override { DoneInstallTasks(); }
};

TEST_F(InstallTasksTest, WorkOutcomesAndNotifications) {
    // Only EInOutError is kept in Error() with its text as ErrorMessage; a std::runtime_error
    // still fails the task but leaves Error null and the message empty.
    const struct {
        const char* Name;
        std::function<void()> Proc;
        TInstallTaskStatus Status;
        QString Error;
        bool Stored;
    } cases[] = {
        {"returns", [] {}, tsSuccess, QString(), false},
        {"launcher error", [] { throw EInOutError(QStringLiteral("disk full")); }, tsFail, "disk full", true},
        {"foreign error", [] { throw std::runtime_error("odd"); }, tsFail, QString(), false},
    };
    for (const auto& c : cases) {
        std::atomic<int> runs{0};
        // proc is copied into the work, while runs is shared by reference so repeated Starts can
        // be counted.
        auto task = TInstallTask::Create("k", "Name", "Desc", ttApp, [&runs, proc = c.Proc] {
            ++runs;
            proc();
        });
        EXPECT_EQ(task->Status(), tsNone);
        EXPECT_TRUE(task->Enabled());
        TListener listener;
        listener.Attach(*task);
        task->Start();
        // Starts stays at 1 here, and the Start after the end leaves runs at 1 as well.
        task->Start(); // a second start changes nothing
        EXPECT_EQ(listener.Starts, 1) << c.Name;
        ASSERT_TRUE(WaitFor([&] { return listener.Completes + listener.Errors > 0; })) << c.Name;
        EXPECT_EQ(task->Status(), c.Status) << c.Name;
        EXPECT_EQ(runs.load(), 1) << c.Name;
        EXPECT_EQ(listener.Completes, c.Status == tsSuccess ? 1 : 0) << c.Name;
        EXPECT_EQ(listener.Errors, c.Status == tsFail ? 1 : 0) << c.Name;
        EXPECT_TRUE(listener.AllOnMainThread) << c.Name;
        EXPECT_EQ(task->Error() != nullptr, c.Stored) << c.Name;
        EXPECT_EQ(task->ErrorMessage(), c.Error) << c.Name;
        task->Start();
        EXPECT_EQ(runs.load(), 1) << c.Name;
    }
}

TEST_F(InstallTasksTest, DisabledTaskNeverRuns) {
    std::atomic<int> runs{0};
    auto task = TInstallTask::Create("dep", "Runtime", "", ttDep, [&] { ++runs; });
    TListener listener;
    listener.Attach(*task);
    task->SetEnabled(false);
    task->Start();
    QCoreApplication::processEvents();
    EXPECT_EQ(task->Status(), tsNone);
    EXPECT_EQ(listener.Starts, 0);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(InstallTasksTest, CancelStopsAtTheNextCancellationPoint) {
    TGate gate;
    std::shared_ptr<TInstallTask> task;
    // task is captured by reference so the work reads the pointer after it has been assigned.
    task = TInstallTask::Create("k", "n", "", ttApp, [&] { gate.Pass(task->StopToken()); });
    task->Cancel(); // before the start nothing changes
    EXPECT_EQ(task->Status(), tsNone);

    // The work is not handed the task: its thread's stop is the task's.
    task = TInstallTask::Create("k", "n", "", ttApp, [&] { gate.Pass(ThreadStopToken()); });
    TListener listener;
    listener.Attach(*task);
    task->Start();
    ASSERT_TRUE(WaitFor([&] { return gate.Reached.load(); }));
    task->Cancel();
    // Just after Cancel, the work may still be unwinding (tsCanceled) or already done (tsFail).
    // Either way it ends as tsFail with an EOperationCancelled error and no completion.
    EXPECT_TRUE(task->Status() == tsCanceled || task->Status() == tsFail);
    ASSERT_TRUE(WaitFor([&] { return listener.Errors == 1; }));
    EXPECT_EQ(task->Status(), tsFail);
    ASSERT_NE(task->Error(), nullptr);
    EXPECT_EQ(task->Error()->ClassName(), "EOperationCancelled");
    EXPECT_EQ(listener.Completes, 0);

    // Work without cancellation points runs to its end and counts as a success.
    TGate plain;
    // plain.Pass takes no stop token and ignores the cancel, so tsCanceled is only passing and the
    // task ends as tsSuccess once the gate opens.
    auto uninterrupted = TInstallTask::Create("k", "n", "", ttDep, [&] { plain.Pass(); });
    uninterrupted->Start();
    ASSERT_TRUE(WaitFor([&] { return plain.Reached.load(); }));
    uninterrupted->Cancel();
    EXPECT_EQ(uninterrupted->Status(), tsCanceled);
    plain.Open();
    ASSERT_TRUE(WaitFor([&] { return Finished(*uninterrupted); }));
    EXPECT_EQ(uninterrupted->Status(), tsSuccess);
}

// A paused task stops like a cancelled one but without an error, and its next start runs the work again;
// a pause before the start or after the end changes nothing.
TEST_F(InstallTasksTest, APausedTaskRunsAgainWhenStarted) {
    TGate gate;
    std::atomic<int> runs{0};
    std::shared_ptr<TInstallTask> task = TInstallTask::Create("k", "n", "", ttApp, [&] {
        ++runs;
        gate.Pass(ThreadStopToken());
    });
    task->Pause();
    EXPECT_EQ(task->Status(), tsNone);
    TListener listener;
    listener.Attach(*task);
    task->Start();
    ASSERT_TRUE(WaitFor([&] { return gate.Reached.load(); }));
    task->Pause();
    // A pause ends the run through the error notification, yet the status is tsPaused with no
    // stored error.
    ASSERT_TRUE(WaitFor([&] { return listener.Errors == 1; }));
    EXPECT_EQ(task->Status(), tsPaused);
    EXPECT_EQ(task->Error(), nullptr);

    gate.Open();
    // The gate is already open, so the second run passes straight through; this makes two runs and
    // two starts.
    task->Start();
    ASSERT_TRUE(WaitFor([&] { return listener.Completes == 1; }));
    EXPECT_EQ(task->Status(), tsSuccess);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(listener.Starts, 2);
    // After a success, neither Pause nor Start changes the status.
    task->Pause();
    task->Start();
    EXPECT_EQ(task->Status(), tsSuccess);
}

TEST_F(InstallTasksTest, ClearingWhileWorkRunsNeitherWaitsNorFreesTheTask) {
    EXPECT_EQ(InstallTaskCount(), 0);
    EXPECT_EQ(UpdateTaskCount(), 0);

    TGate gate;
    std::atomic<bool> workEnded{false};
    auto manager = std::make_shared<int>(7);
    std::weak_ptr<int> managerAlive = manager;
    auto running = TInstallTask::Create("g", "Game", "", ttApp, [&gate, &workEnded, manager] {
        gate.Pass();
        workEnded = *manager == 7;
    });
    auto waiting = TInstallTask::Create("c", "Comp", "", ttComponent, [] {});
    AddToInstallTasks(running);
    AddToInstallTasks(waiting);
    RetainManager(manager);
    // Retaining the same pointer twice keeps it once.
    RetainManager(manager);
    EXPECT_EQ(RetainedManagerCount(), 1);
    manager.reset();
    EXPECT_EQ(InstallTaskCount(), 2);
    EXPECT_EQ(InstallTasks().at(0), running);

    TListener listener;
    listener.Attach(*running);
    running->Start();
    ASSERT_TRUE(WaitFor([&] { return gate.Reached.load(); }));
    EXPECT_EQ(RunningInstallTaskCount(), 1);

    // With the test's own references dropped, ClearInstallTasks returns without waiting for the
    // work. The running work still holds its task and the captured int, and both expire only once
    // the gate opens and the work returns.
    std::weak_ptr<TInstallTask> runningAlive = running;
    running.reset();
    waiting.reset();
    ClearInstallTasks();
    EXPECT_EQ(InstallTaskCount(), 0);
    EXPECT_EQ(RetainedManagerCount(), 0);
    EXPECT_FALSE(runningAlive.expired()) << "the running work keeps its task";
    EXPECT_FALSE(managerAlive.expired()) << "and what it captured";

    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return runningAlive.expired(); }));
    EXPECT_TRUE(workEnded.load());
    EXPECT_TRUE(managerAlive.expired());
    QCoreApplication::processEvents();
    // Tasks that were cleared send neither completion nor error.
    EXPECT_EQ(listener.Completes + listener.Errors, 0) << "cleared tasks are not observed";

    // The updates list works the same way.
    auto update = TUpdateTask::Create("g", "Game", "", ttApp, [] {});
    AddToUpdateTasks(update);
    EXPECT_EQ(UpdateTaskCount(), 1);
    EXPECT_EQ(RunningUpdateTaskCount(), 0);
    ClearUpdateTasks();
    EXPECT_EQ(UpdateTaskCount(), 0);
}

} // namespace
