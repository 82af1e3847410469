/*
 * Funnels errors that escape guarded entry points into one process-wide hook, kept in an atomic so
 * any thread may set or read it; without a hook the error is only logged with qWarning.
 * ReportUnhandledError calls the hook directly on the application's thread and queues it there
 * from any other thread.
 */
#include "Base/Guard.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <atomic>

namespace {

std::atomic<TUnhandledErrorHook> gHook{nullptr};

void LogError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Unhandled error: %s", e.what());
    } catch (...) {
        qWarning("Unhandled error of an unknown kind");
    }
}

// Anything the hook or the logging throws is caught and logged here, so a report never unwinds out
// of its noexcept callers.
void CallHook(QObject* sender, std::exception_ptr error) noexcept {
    try {
        if (const TUnhandledErrorHook hook = gHook.load())
            hook(sender, error);
        else
            LogError(error);
    } catch (...) {
        // The report itself failed; there is nobody left to tell.
        LogError(std::current_exception());
    }
}

}  // namespace

TUnhandledErrorHook UnhandledErrorHook() { return gHook.load(); }

void SetUnhandledErrorHook(TUnhandledErrorHook Hook) { gHook.store(Hook); }

void ReportUnhandledError(QObject* Sender, std::exception_ptr Error) noexcept {
    if (!Error)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no loop to queue to, so the hook runs on the calling
    // thread.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        CallHook(Sender, Error);
        return;
    }
    try {
        QMetaObject::invokeMethod(
            app, [sender = QPointer<QObject>(Sender), Error] { CallHook(sender.data(), Error); },
            Qt::QueuedConnection);
    } catch (...) {
        LogError(Error);
    }
}

void RunGuarded(QObject* Sender, const std::function<void()>& Action) noexcept {
    try {
        Action();
    } catch (...) {
        ReportUnhandledError(Sender, std::current_exception());
    }
}
