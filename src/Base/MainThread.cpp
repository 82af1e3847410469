#include "Base/MainThread.h"

#include "Base/Cancellation.h"
#include "Base/Guard.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Globals are made on the thread that runs main, before it does: this tells it apart once the
// application object is gone.
const std::thread::id gFirstThread = std::this_thread::get_id();

// One hand-over. The worker may give up waiting while the call is still queued; the main thread then
// must not run it, as it refers to the worker's stack.
struct THandOver {
    enum TState { Queued, Running, Done, Abandoned };
    std::mutex Lock;
    std::condition_variable_any Changed;
    TState State = Queued;
    std::exception_ptr Error;
};

} // namespace

bool IsMainThread() {
    auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnMainThread(const std::function<void()>& fn) {
    auto* app = QCoreApplication::instance();
    // A main thread that is shutting down runs no queued call any more: waiting for it could be for
    // ever (it may itself wait for this worker's pool).
    if (ShutdownBegun() && std::this_thread::get_id() != gFirstThread && !(app && QThread::currentThread() == app->thread()))
        ThrowStopped(TStopError::Abort);
    if (IsMainThread()) {
        fn();
        return;
    }
    auto handOver = std::make_shared<THandOver>();
    QMetaObject::invokeMethod(
        app,
        [handOver, &fn] {
            {
                std::lock_guard lock(handOver->Lock);
                if (handOver->State == THandOver::Abandoned)
                    return;
                handOver->State = THandOver::Running;
            }
            try {
                fn();
            } catch (...) {
                handOver->Error = std::current_exception();
            }
            std::lock_guard lock(handOver->Lock);
            handOver->State = THandOver::Done;
            handOver->Changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handOver->Lock);
    // The shut-down's stop wakes the wait; a call the main thread has begun is waited for to its end.
    const std::stop_token shutdown = ShutdownToken();
    handOver->Changed.wait(lock, shutdown, [&] { return handOver->State == THandOver::Done; });
    if (handOver->State == THandOver::Queued) {
        handOver->State = THandOver::Abandoned;
        ThrowStopped(TStopError::Abort);
    }
    handOver->Changed.wait(lock, [&] { return handOver->State == THandOver::Done; });
    if (handOver->Error)
        std::rethrow_exception(handOver->Error);
}

void QueueOnMainThread(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                // Nobody waits for queued work: its error goes to the error report.
                ReportUnhandledError(nullptr, std::current_exception());
            }
        },
        Qt::QueuedConnection);
}
