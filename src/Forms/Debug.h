#pragma once

#include "Lib/Guard.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>

class QDialog;
class QObject;
class QWidget;

// The report of errors no code caught: a short apology with folding technical details.

// The application's handler of unhandled errors; null until one is set.
using TExceptionHandler = void (*)(QObject* Sender, std::exception_ptr Error);
TExceptionHandler ExceptionHandler();
void SetExceptionHandler(TExceptionHandler Handler);
// Passes an error no code caught to the handler; without one, shows its message in a plain error box
// (the silent abort still shows nothing).
void HandleException(QObject* Sender, std::exception_ptr Error);

// Makes AppExceptionHandler the handler of unhandled errors unless another one is set, and routes the
// core's unhandled errors (RunGuarded) to HandleException. Runs at start-up.
void InstallExceptionHandler();

// The details lines of the report ("Message: ", "Category: ", "Object: ", "ErrorCode: 0x%.8x" ...),
// separated by carriage returns. Sender may be null.
QString BuildErrorDetails(QObject* Sender, std::exception_ptr Error);

// Shows the report for Error, unless it is the silent abort. Main thread.
void AppExceptionHandler(QObject* Sender, std::exception_ptr Error);

// Runs a user action; whatever it raises ends in the error report, naming Sender as the object. The one
// wrapper of every signal, timer, queued call and event handler: nothing may unwind through Qt.
inline void RunUserAction(QObject* Sender, const std::function<void()>& Action) { RunGuarded(Sender, Action); }

// A slot for connect(), QTimer::singleShot or invokeMethod that runs Action as a user action of Sender:
//   connect(bInstall, &QPushButton::clicked, this, UserAction(bInstall, [this] { ... }));
template <typename F>
auto UserAction(QObject* Sender, F Action) {
    return Guarded(Sender, std::move(Action));
}

// Runs Work on a worker thread while the main thread keeps drawing and serving hand-overs; Busy (may be
// null) takes no input meanwhile. Work's error reaches the caller. Main thread.
void RunWhileResponsive(QWidget* Busy, const std::function<void()>& Work);

// Runs Work on a worker while Dialog stays open to be left: Busy take no input, Waiting shows, and
// closing the dialog (Esc, "Отмена", its close button) sets the flag Work is given, on which its requests
// end. Work's error reaches the caller; once the dialog was closed the caller gets EAbort, whatever Work
// did. Main thread.
void RunWhileCancellable(QDialog* Dialog, const QList<QWidget*>& Busy, QWidget* Waiting,
                         const std::function<void(const std::atomic<bool>& Cancelled)>& Work);

// The application object: an error escaping an event handler ends in the error report instead of
// ending the process.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};
