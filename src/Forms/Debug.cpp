/*
 * Builds and shows the report for errors no code caught, and runs blocking work off the main
 * thread while its loop keeps serving the windows. InstallExceptionHandler makes
 * AppExceptionHandler the hook of Base/Guard, TApplication::notify feeds escaping errors through
 * HandleException into that hook, and AppExceptionHandler pairs a user-facing text with
 * BuildErrorDetails. RunWithWaitBox builds a modal box and hands it to RunWhileCancellable, which
 * runs Work on its own std::thread through RunOnWorker and turns closing the dialog into a stop
 * request and an EAbort for the caller.
 */
#include "Forms/Debug.h"

#include "Base/Cancellation.h"
#include "Base/Exceptions.h"
#include "Forms/MsgBoxes.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cxxabi.h>
#include <cstdlib>
#include <thread>
#include <typeinfo>

namespace {

// Shown in the report whenever the error carries no message marked for the user.
const QString ReportText = QStringLiteral(
    "Во время работы приложения возникла непредвиденная ошибка.\r"
    "Пожалуйста, сообщите о проишествии Вашему системному администратору.");

// The readable name of a C++ type, for errors that do not come from our own class tree.
QString TypeName(const std::type_info& type) {
    int status = 0;
    // With null buffers the demangler allocates its result with malloc, hence std::free; on
    // failure status is non-zero and the raw name is kept, and freeing null does nothing.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && name ? name : type.name());
    std::free(name);
    return result;
}

// Rethrowing is the only way to test an exception_ptr's type; EAbort is the silent stop that
// neither report shows.
bool IsAbort(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void InstallExceptionHandler() {
    // A hook set earlier is kept, so calling this again changes nothing.
    if (!UnhandledErrorHook())
        SetUnhandledErrorHook(&AppExceptionHandler);
}

void HandleException(QObject* Sender, std::exception_ptr Error) {
    if (!Error)
        return;
    if (const TUnhandledErrorHook hook = UnhandledErrorHook()) {
        hook(Sender, Error);
        return;
    }
    ShowErrorMessage(Sender, Error);
}

void ShowErrorMessage(QObject*, std::exception_ptr Error) {
    if (!Error || IsAbort(Error))
        return;
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& e) {
        ShowError(e.Message());
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QString());
    }
}

// EOSError is tried first so its code gets a line padded to eight hex digits: code 5 gives
// ErrorCode: 0x00000005. A foreign std::exception is named by its dynamic type; anything else
// leaves Message empty with Category Unknown.
QString BuildErrorDetails(QObject* Sender, std::exception_ptr Error) {
    QString message;
    QString category;
    QStringList extra;
    try {
        std::rethrow_exception(Error);
    } catch (const EOSError& e) {
        message = e.Message();
        category = e.ClassName();
        extra << QStringLiteral("ErrorCode: 0x%1")
                     .arg(static_cast<quint32>(e.ErrorCode()), 8, 16, QLatin1Char('0'));
    } catch (const Exception& e) {
        message = e.Message();
        category = e.ClassName();
        if (!e.Details().isEmpty())
            extra << QStringLiteral("Details: ") + e.Details();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        category = TypeName(typeid(e));
    } catch (...) {
        category = QStringLiteral("Unknown");
    }
    QStringList lines;
    lines << QStringLiteral("Message: ") + message << QStringLiteral("Category: ") + category
          << QStringLiteral("Object: ") +
                 (Sender ? QString::fromLatin1(Sender->metaObject()->className()) : QString());
    lines << extra;
    return lines.join(QLatin1Char('\r'));
}

void AppExceptionHandler(QObject* Sender, std::exception_ptr Error) {
    if (!Error || IsAbort(Error))
        return;
    // The default text is replaced only by an Exception marked ForUser; the details always come
    // from BuildErrorDetails.
    QString text = ReportText;
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& e) {
        if (e.ForUser())
            text = e.Message();
    } catch (...) {
    }
    ShowErrorWithDetails(text, BuildErrorDetails(Sender, Error));
}

namespace {
// A plain bool with no locking.
bool gEndingForTheSystem = false;
} // namespace

void SetEndingForTheSystem(bool Ending) {
    gEndingForTheSystem = Ending;
}

bool EndingForTheSystem() {
    return gEndingForTheSystem;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        // The loop goes on after the report.
        HandleException(Receiver, std::current_exception());
        // Returning false instead of rethrowing keeps the exception out of Qt's frames and tells
        // Qt the event went unhandled.
        return false;
    }
}

namespace {

// Runs Work on a thread of its own while the main thread's loop goes on with the given flags; the error
// Work raised is handed back.
std::exception_ptr RunOnWorker(const std::function<void()>& Work, QEventLoop::ProcessEventsFlags Flags) {
    std::exception_ptr error;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            Work();
        } catch (...) {
            error = std::current_exception();
        }
        // Posted to the loop's thread; it waits in that queue even if posted before exec starts,
        // so the loop cannot miss it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(Flags);
    // Work has already ended when quit arrives, so join only waits for the thread itself, and
    // error is read after it.
    worker.join();
    return error;
}

} // namespace

void RunWhileCancellable(QDialog* Dialog, const QList<QWidget*>& Busy, QWidget* Waiting,
                         const std::function<void(std::stop_token Stop)>& Work) {
    std::stop_source stop;
    // Requested on the main thread, where the work's own main-thread steps look at it.
    const QMetaObject::Connection onClose =
        QObject::connect(Dialog, &QDialog::finished, [stop]() mutable { stop.request_stop(); });
    QList<QPointer<QWidget>> busy;
    for (QWidget* w : Busy) {
        // Only widgets enabled now are disabled and remembered, so one the caller had disabled
        // stays so; QPointer skips any destroyed meanwhile.
        if (w != nullptr && w->isEnabled()) {
            busy << w;
            w->setEnabled(false);
        }
    }
    QPointer<QWidget> waiting = Waiting;
    if (waiting)
        waiting->show();
    // Input stays on, so Esc and "Отмена" reach the dialog while the work waits.
    const std::exception_ptr error = RunOnWorker([&] { Work(stop.get_token()); }, QEventLoop::AllEvents);
    QObject::disconnect(onClose);
    if (waiting)
        waiting->hide();
    for (const QPointer<QWidget>& w : busy)
        if (w)
            w->setEnabled(true);
    // Checked after the widgets are restored: a closed dialog means EAbort even when Work finished
    // or raised its own error.
    ThrowIfStopped(stop.get_token(), TStopError::Abort);
    if (error)
        std::rethrow_exception(error);
}

void RunWithWaitBox(QWidget* Owner, const QString& Text, const std::function<void()>& Work) {
    QDialog box(Owner != nullptr ? Owner->window() : nullptr);
    box.setObjectName(QStringLiteral("fWaitBox"));
    box.setWindowTitle(QStringLiteral("Подождите"));
    box.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    box.setModal(true);
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QLabel(Text, &box);
    text->setObjectName(QStringLiteral("txtWaiting"));
    text->setWordWrap(true);
    auto* bar = new QProgressBar(&box);
    bar->setObjectName(QStringLiteral("barWaiting"));
    bar->setRange(0, 0); // runs without a measure: how long the service takes is unknown
    bar->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), &box);
    cancel->setObjectName(QStringLiteral("bCancel"));
    QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    layout->addWidget(text);
    layout->addWidget(bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    box.setMinimumWidth(360);
    box.show();
    // The box is shown, not exec'd; Cancel rejects it, which emits finished and so requests the
    // stop.
    RunWhileCancellable(&box, {}, nullptr, [&](std::stop_token Stop) {
        const TStopScope scope(Stop, TStopError::Abort);
        Work();
    });
}
