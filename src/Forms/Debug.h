#pragma once

#include "Base/Guard.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <stop_token>

class QDialog;
class QObject;
class QWidget;

// The report of errors no code caught: a short apology with folding technical details.

// Passes an error no code caught to the unhandled-error hook (Base/Guard.h); without one, shows it with
// ShowErrorMessage.
void HandleException(QObject* Sender, std::exception_ptr Error);
// Shows an error's message in a plain error box; the silent abort shows nothing.
void ShowErrorMessage(QObject* Sender, std::exception_ptr Error);

// Makes AppExceptionHandler the unhandled-error hook unless another one is set. Runs at start-up.
void InstallExceptionHandler();

// The details lines of the report ("Message: ", "Category: ", "Object: ", "ErrorCode: 0x%.8x" ...),
// separated by carriage returns. Sender may be null.
QString BuildErrorDetails(QObject* Sender, std::exception_ptr Error);

// Shows the report for Error, unless it is the silent abort. Main thread.
void AppExceptionHandler(QObject* Sender, std::exception_ptr Error);

// Runs Work on a worker while Dialog stays open to be left: Busy take no input, Waiting shows, and
// closing the dialog (Esc, "Отмена", its close button) requests a stop on the token Work is given, on
// which its requests end. Work's error reaches the caller; once the dialog was closed the caller gets
// EAbort, whatever Work did. Main thread.
void RunWhileCancellable(QDialog* Dialog, const QList<QWidget*>& Busy, QWidget* Waiting,
                         const std::function<void(std::stop_token Stop)>& Work);

// Runs Work on a worker while a small modal window (fWaitBox) says Text with a running bar and offers
// "Отмена": the windows draw and serve hand-overs but take no other input. "Отмена", Esc or closing the
// box stops Work's requests (they read the thread's stop) and the caller gets EAbort. Work's error
// reaches the caller. Main thread.
void RunWithWaitBox(QWidget* Owner, const QString& Text, const std::function<void()>& Work);
// What the box says while a game's details are asked for.
inline const QString GameDetailsWaitText = QStringLiteral("Получение сведений об игре с сервера…");

// Set when the system asks the launcher to end (a logout, a shutdown, a kill): no window then asks the
// user anything on its way out, as nobody may be there to answer. Main thread.
void SetEndingForTheSystem(bool Ending = true);
bool EndingForTheSystem();

// The application object: an error escaping an event handler ends in the error report instead of
// ending the process.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};
