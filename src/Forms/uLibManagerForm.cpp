/*
 * Lets the user pick a new folder for installed games and moves the whole library there. The
 * dialog edits the path and keeps its buttons in step with it. Apply checks that no install or
 * update task is running and asks for confirmation. It then locks the controls and moves the files
 * on a worker thread behind a progress window. After a complete move, or an incomplete one the
 * user accepts, the new path is saved, every game's folder is recomputed and the dialog is
 * accepted, which makes ShowLibManagerWindow call its restart callback.
 */
#include "Forms/uLibManagerForm.h"

#include "Base/MainThread.h"
#include "App/Settings.h"
#include "Forms/Debug.h"
#include "Forms/Localization.h"
#include "Forms/MsgBoxes.h"
#include "Platform/DirMove.h"
#include "Service/AppsLibrary.h"
#include "Service/Install/Tasks.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace {

const QString InstallRunningText = QStringLiteral(
    "В данный момент выполняются фоновые задачи установки игр или компонентов.\n\r\r"
    "Пожалуйста, дождитесь их завершения и попробуйте снова.");
const QString UpdateRunningText = QStringLiteral(
    "В данный момент выполняются фоновые задачи обновления игр или компонентов.\n\r\r"
    "Пожалуйста, дождитесь их завершения и попробуйте снова.");
const QString ConfirmMoveText = QStringLiteral("Вы действительно желаете переместить все файлы игр?");
const QString IncompleteMoveText = QStringLiteral(
    "Возможно, перенос файлов выполнен не полностью.\n\r\r"
    "Оставить прежнюю папку для установки игр?\n\r"
    "(Потребуется вернуть перенесённые файлы в прежнюю папку вручную)");

// Gives folder paths a trailing slash so that they compare and concatenate alike: "/games" becomes
// "/games/", while a path that already ends in a slash is kept.
QString WithSlash(QString path) {
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

// Runs the move on a thread of its own while a progress window shows how far it got. The first name
// conflict asks whether to replace; the answer holds for the rest of the move.
TDirMove::TResult MoveWithProgress(QWidget* Owner, const QString& Source, const QString& Target) {
    TDirMove move;
    // The bar runs in thousandths of the total rather than bytes, so a move of any size fits in an
    // int.
    QProgressDialog progress(QStringLiteral("Перемещение файлов игр..."), QStringLiteral("Отмена"), 0, 1000, Owner);
    progress.setObjectName(QStringLiteral("MoveProgress"));
    progress.setWindowTitle(QStringLiteral("Управление папками"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setMinimumWidth(420);
    std::stop_source stop;
    // The stop source is copied into the slot but shares its state, so the token handed to Run
    // sees the request.
    QObject::connect(&progress, &QProgressDialog::canceled, &progress,
                     Guarded(&progress, [stop]() mutable { stop.request_stop(); }));
    progress.show();

    // Reports come from the worker thread; the QPointer drops any that arrive after the window is
    // gone.
    QPointer<QProgressDialog> shown(&progress);
    // Shared so that every copy of the callback uses one timer.
    auto lastReport = std::make_shared<QElapsedTimer>();
    lastReport->start();
    move.OnProgress = [shown, lastReport](qint64 Done, qint64 Total) {
        // The bar is told a few times a second, not for every block.
        if (lastReport->elapsed() < 50 && Done < Total)
            return;
        lastReport->restart();
        // For example, 250 of 1000 units done gives 250; a zero total is shown as finished.
        const int value = Total > 0 ? int(Done * 1000 / Total) : 1000;
        QueueOnMainThread([shown, value] {
            if (shown)
                shown->setValue(value);
        });
    };
    std::optional<TDirMove::TConflictAnswer> answer;
    // Called on the worker thread. The question is asked on the main thread, and the first answer
    // is kept for every later conflict of the move.
    move.OnConflict = [&answer, shown](const QString&, const QString& Target) {
        if (!answer) {
            RunOnMainThread([&] {
                const bool replace = AskConfirmation(
                    QStringLiteral("В новой папке уже есть «%1».\r\rЗаменить его и остальные совпадающие файлы?")
                        .arg(QDir::toNativeSeparators(Target)));
                answer = replace ? TDirMove::TConflictAnswer::Replace : TDirMove::TConflictAnswer::Skip;
            });
        }
        return *answer;
    };

    TDirMove::TResult result;
    // The local event loop keeps the progress window and its queued updates running until the
    // worker finishes and quits it.
    QEventLoop loop;
    QThread* worker = QThread::create(Guarded(nullptr, [&] { result = move.Run(Source, Target, stop.get_token()); }));
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // finished is emitted just before the thread ends, so the thread is still waited for before it
    // is deleted.
    worker->wait();
    delete worker;
    // Reports still queued must not reach the window that is going away.
    QCoreApplication::sendPostedEvents();
    return result;
}

} // namespace

TLibManagerForm::TLibManagerForm(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("LibManagerForm"));
    setWindowTitle(QStringLiteral("Управление папками"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    txtPath = new QLabel(QStringLiteral("Папка для установки игр"), this);
    txtPath->setObjectName(QStringLiteral("txtPath"));
    ePath = new QLineEdit(this);
    ePath->setObjectName(QStringLiteral("ePath"));
    ePath->setMinimumWidth(420);
    txtPath->setBuddy(ePath);
    ePath->setAccessibleName(txtPath->text());
    bBrowse = new QPushButton(QStringLiteral("Обзор..."), this);
    bBrowse->setObjectName(QStringLiteral("bBrowse"));
    bBrowse->setAutoDefault(false);
    bRestoreDefault = new QPushButton(QStringLiteral("Восстановить папку по умолчанию"), this);
    bRestoreDefault->setObjectName(QStringLiteral("bRestoreDefault"));
    bRestoreDefault->setAutoDefault(false);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setAutoDefault(false);
    bApply = new QPushButton(QStringLiteral("Применить"), this);
    bApply->setObjectName(QStringLiteral("bApply"));
    bApply->setDefault(true);
    for (QPushButton* b : {bCancel, bApply})
        b->setMinimumWidth(100);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(ePath, 1);
    pathRow->addWidget(bBrowse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bRestoreDefault);
    buttons->addStretch();
    buttons->addWidget(bApply);
    buttons->addWidget(bCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    layout->addWidget(txtPath);
    layout->addLayout(pathRow);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog takes its layout's size, so widening the path field in FitPathField widens the
    // window.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ePath, &QLineEdit::textChanged, this, Guarded(ePath, [this] { ePathChange(); }));
    connect(bRestoreDefault, &QPushButton::clicked, this, Guarded(bRestoreDefault, [this] { bRestoreDefaultClick(); }));
    connect(bApply, &QPushButton::clicked, this, Guarded(bApply, [this] { bApplyClick(); }));
    connect(bCancel, &QPushButton::clicked, this, Guarded(bCancel, [this] { reject(); }));
    // A folder picker beside the text field.
    connect(bBrowse, &QPushButton::clicked, this, Guarded(bBrowse, [this] {
        QFileDialog picker(this, txtPath->text(), ePath->text());
        picker.setFileMode(QFileDialog::Directory);
        picker.setOption(QFileDialog::ShowDirsOnly);
        UseUserDates(picker);
        if (picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty())
            ePath->setText(WithSlash(picker.selectedFiles().first()));
    }));
    FormCreate();
}

void TLibManagerForm::FormCreate() {
    // Setting the text already runs ePathChange through textChanged; the direct call keeps the
    // buttons right when the text did not change.
    ePath->setText(Lib::GetPath());
    ePathChange();
}

QString TLibManagerForm::NewPath() const { return WithSlash(ePath->text()); }

void TLibManagerForm::ePathChange() {
    // File names on Linux differ by letter case.
    bRestoreDefault->setEnabled(!FLockedControls && NewPath() != WithSlash(Lib::DefaultLibraryPath));
    // A relative or empty folder would land wherever the launcher happens to run.
    bApply->setEnabled(!FLockedControls && QDir::isAbsolutePath(ePath->text().trimmed()));
    FitPathField();
}

void TLibManagerForm::FitPathField() {
    // The window widens to show the whole path, up to most of the screen; a longer one is shown from its
    // start (the end scrolls into view with the cursor) and whole in the tooltip.
    const QString text = ePath->text();
    const QFontMetrics metrics(ePath->font());
    const int margins = 24;
    int widest = 900;
    if (const QScreen* s = screen())
        widest = qMax(420, s->availableGeometry().width() * 3 / 4 - 140);
    // A path whose text measures 200 pixels keeps the 420 minimum; one of 2000 pixels is capped at
    // the widest value.
    ePath->setMinimumWidth(qBound(420, metrics.horizontalAdvance(text) + margins, widest));
    ePath->setToolTip(text);
    if (!ePath->hasFocus())
        ePath->setCursorPosition(0);
}

void TLibManagerForm::bRestoreDefaultClick() {
    ePath->setText(Lib::DefaultLibraryPath);
    bRestoreDefault->setEnabled(false);
}

void TLibManagerForm::LockControls(bool Value) {
    FLockedControls = Value;
    for (QWidget* w : {static_cast<QWidget*>(ePath), static_cast<QWidget*>(bBrowse), static_cast<QWidget*>(bCancel),
                       static_cast<QWidget*>(bApply)})
        w->setEnabled(!Value);
    // bRestoreDefault depends on the path, so unlocking recomputes it and bApply through
    // ePathChange instead of enabling them blindly.
    if (Value)
        bRestoreDefault->setEnabled(false);
    else
        ePathChange();
}

void TLibManagerForm::bApplyClick() {
    // The move is refused while any install or update task runs; the user is told to wait, and the
    // dialog stays open.
    if (RunningInstallTaskCount() > 0) {
        ShowInfo(InstallRunningText);
        return;
    }
    if (RunningUpdateTaskCount() > 0) {
        ShowInfo(UpdateRunningText);
        return;
    }
    if (!AskConfirmation(ConfirmMoveText))
        return;
    LockControls(true);
    // Unlocks the controls however MoveDir ends, including an early return or an exception.
    struct TUnlock {
        TLibManagerForm* Form;
        ~TUnlock() { Form->LockControls(false); }
    } unlock{this};
    MoveDir();
}

void TLibManagerForm::MoveDir() {
    const QString newPath = NewPath();
    const QString oldPath = Lib::GetPath();
    // Paths are compared after cleaning, so "/games" and "/games/" count as the same folder.
    if (QDir::cleanPath(newPath) == QDir::cleanPath(oldPath)) {
        // Nothing to move and nothing to restart for.
        FLockedControls = false;
        done(QDialog::Rejected);
        return;
    }
    const TDirMove::TResult result = MoveWithProgress(this, oldPath, newPath);
    // When the user chooses to keep the old folder, nothing is saved and the dialog stays open for
    // another try.
    if (!result.Complete && AskWarningConfirmation(IncompleteMoveText))
        return;

    Lib::SetPath(newPath);
    Lib::SaveSettings();
    RunOnMainThread([&] {
        TAppsLibrary& library = AppsLibrary();
        // Each game's folder is recomputed under the new library path; an installed game whose
        // folder is not there is put back in the queued state.
        for (TAppLibraryItem* item : library.FindAll()) {
            item->Path = Lib::GetAppDir(item->PublicKey);
            if (item->isIntalled() && !QFileInfo(item->Path).isDir())
                item->SetState(lisQueued);
        }
        // The library list is written into the new folder.
        library.SaveToFile(newPath + QStringLiteral("apps.json"));
    });
    FLockedControls = false;
    // Only this accept leads ShowLibManagerWindow to restart the launcher.
    done(QDialog::Accepted);
}

// Cancel and Esc both come here; FormCloseQuery may keep the dialog open.
void TLibManagerForm::reject() {
    RunGuarded(this, [&] {
        if (FormCloseQuery())
            QDialog::reject();
    });
}

void TLibManagerForm::closeEvent(QCloseEvent* event) {
    RunGuarded(this, [&] {
        // The window's close button is checked the same way as Cancel.
        if (!FormCloseQuery()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    });
}

void ShowLibManagerWindow(QWidget* Owner, const std::function<void()>& RestartSelf) {
    TLibManagerForm form(Owner);
    // The restart runs only after an accepted move and only when a callback was given.
    if (form.exec() == QDialog::Accepted && RestartSelf)
        RestartSelf();
}
