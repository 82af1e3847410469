/*
 * Builds the non-modal dialogs that list install or update tasks as rows and run them.
 * TTaskListDialog holds what both share: a scroll box of task rows above a bottom bar whose button
 * panels switch between the install, running, paused and done states. It starts tasks, subscribes
 * to their completion and error, counts them in ActiveTasks, and calls the subclass's Finish once
 * the count falls to zero with nothing paused. TfAppInstall installs a game and/or component,
 * records the installed version and state, and takes the game out of the queue unless the install
 * was paused. TfUpdates runs the enabled update tasks and records each success on its own.
 */
#include "Forms/uAppInstall.h"

#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uFrameInstallTask.h"
#include "App/Settings.h"
#include "Lib/ByteSize.h"
#include "Platform/DiskSpace.h"
#include "Service/AppsLibrary.h"
#include "Service/EventReporter.h"
#include "Service/Install/DiskCheck.h"
#include "Service/Install/Tasks.h"
#include "Service/Meta/Providers.h"
#include "Service/Meta/Translator.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Each button lives in its own frame, so the bar shows or hides the whole frame. The new button is
// written through the Button reference, which sets the caller's member.
QFrame* ButtonPanel(QWidget* Owner, const QString& PanelName, QPushButton*& Button, const QString& ButtonName,
                    const QString& Caption) {
    auto* panel = new QFrame(Owner);
    panel->setObjectName(PanelName);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(4, 0, 4, 0);
    Button = new QPushButton(Caption, panel);
    Button->setObjectName(ButtonName);
    Button->setMinimumWidth(110);
    layout->addWidget(Button);
    return panel;
}

void MakeBold(QWidget* Widget) {
    QFont font = Widget->font();
    font.setBold(true);
    Widget->setFont(font);
}

// The version the item's metadata gives, read through the cache.
template <class TProvider>
QString MetaVersion(const QString& PublicKey) {
    // A new provider is made for each call; the version comes from the metadata it returns for the
    // key.
    TProvider provider;
    return TMetaTranslator(provider.GetMeta(PublicKey)).GetVersion();
}

// Without an owner, the dialog keeps the position the window system gives it.
void CenterOnOwner(QWidget* Dialog, QWidget* Owner) {
    if (Owner == nullptr)
        return;
    const QRect area = Owner->frameGeometry();
    // The dialog's centre lands on the owner's centre. An owner centred at (500, 400) moves a
    // 651x603 dialog to (175, 99).
    Dialog->move(area.center() - QPoint(Dialog->width() / 2, Dialog->height() / 2));
}

} // namespace

// All four panels are built here, but only the install panel starts out visible. The Show* methods
// then switch which panels are shown.
void TInstallBottomBar::Build(QWidget* Owner, int Height, const QString& InstallCaption) {
    panelBottom = new QFrame(Owner);
    panelBottom->setObjectName(QStringLiteral("panelBottom"));
    panelBottom->setFrameShape(QFrame::StyledPanel);
    panelBottom->setFixedHeight(Height);
    auto* layout = new QHBoxLayout(panelBottom);
    layout->setContentsMargins(6, 4, 6, 4);
    txtSize = new QLabel(panelBottom);
    txtSize->setObjectName(QStringLiteral("txtSize"));
    txtSize->hide();
    layout->addWidget(txtSize);
    layout->addStretch(1);
    panelClose = ButtonPanel(panelBottom, QStringLiteral("panelClose"), bClose, QStringLiteral("bClose"),
                             QStringLiteral("Готово"));
    panelCancel = ButtonPanel(panelBottom, QStringLiteral("panelCancel"), bCancel, QStringLiteral("bCancel"),
                              QStringLiteral("Отмена"));
    panelInstall = ButtonPanel(panelBottom, QStringLiteral("panelInstall"), bInstall,
                               QStringLiteral("bInstall"), InstallCaption);
    panelPause = ButtonPanel(panelBottom, QStringLiteral("panelPause"), bPause, QStringLiteral("bPause"),
                             QStringLiteral("Приостановить"));
    // From the right: install, cancel, pause, close.
    layout->addWidget(panelClose);
    layout->addWidget(panelPause);
    layout->addWidget(panelCancel);
    layout->addWidget(panelInstall);
    panelCancel->hide();
    panelClose->hide();
    panelPause->hide();
    // Close is the default button and is drawn bold for when the work ends; install takes the
    // focus at the start.
    bClose->setDefault(true);
    MakeBold(bClose);
    bInstall->setAutoDefault(true);
    bInstall->setFocus();
}

// While work runs, only cancel and an enabled pause remain. PauseTasks disabled pause earlier, so
// it is enabled again here.
void TInstallBottomBar::ShowRunning() {
    bInstall->setEnabled(false);
    panelInstall->hide();
    panelCancel->show();
    bPause->setEnabled(true);
    panelPause->show();
}

// The install button's caption turns into "Продолжить", so the same click handler resumes the
// work. Pause stays hidden until ShowRunning.
void TInstallBottomBar::ShowPaused() {
    panelPause->hide();
    bInstall->setText(QStringLiteral("Продолжить"));
    bInstall->setEnabled(true);
    panelInstall->show();
    panelCancel->show();
}

// Only the close panel is left, and it takes the focus, so Enter finishes.
void TInstallBottomBar::ShowDone() {
    panelInstall->hide();
    panelCancel->hide();
    panelPause->hide();
    panelClose->show();
    bClose->setFocus();
}

// The stretch is added last to keep the rows at the top. AddRow always inserts just above it, and
// Rows returns the layout to the caller.
QScrollArea* MakeTaskScrollBox(QWidget* Owner, QVBoxLayout*& Rows) {
    auto* scroll = new QScrollArea(Owner);
    scroll->setObjectName(QStringLiteral("ScrollBox"));
    scroll->setAccessibleName(QStringLiteral("Список задач"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("ScrollBoxContent"));
    Rows = new QVBoxLayout(content);
    Rows->setContentsMargins(8, 8, 8, 0);
    Rows->setSpacing(0);
    Rows->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// ---- Shared ---------------------------------------------------------------------------------------------

TTaskListDialog::TTaskListDialog(QWidget* AOwner, const QString& Name, const QString& Caption,
                                 const QSize& Size, int BarHeight, const QString& InstallCaption)
    : QDialog(AOwner) {
    setObjectName(Name);
    setWindowTitle(Caption);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    resize(Size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ScrollBox = MakeTaskScrollBox(this, FRows);
    layout->addWidget(ScrollBox, 1);
    Bar.Build(this, BarHeight, InstallCaption);
    layout->addWidget(Bar.panelBottom);
    connect(Bar.bInstall, &QPushButton::clicked, this, Guarded(Bar.bInstall, [this] { bInstallClick(); }));
    connect(Bar.bCancel, &QPushButton::clicked, this, Guarded(Bar.bCancel, [this] { close(); }));
    connect(Bar.bClose, &QPushButton::clicked, this, Guarded(Bar.bClose, [this] { bCloseClick(); }));
    connect(Bar.bPause, &QPushButton::clicked, this, Guarded(Bar.bPause, [this] { PauseTasks(); }));
    CenterOnOwner(this, AOwner);
}

// The dialog frees itself on close, but the tasks are shared pointers and can outlive it. Dropping
// its "Finished" subscriptions from every started task keeps later completions and errors from
// reaching it.
TTaskListDialog::~TTaskListDialog() {
    for (const auto& task : FStarted) {
        task->UnsubscribeOnComplete({this, "Finished", nullptr});
        task->UnsubscribeOnError({this, "Finished", nullptr});
    }
}

TFrameInstallTask* TTaskListDialog::AddRow(const std::shared_ptr<TInstallTask>& Task, bool AllowToDisable) {
    auto* row = new TFrameInstallTask(ScrollBox->widget());
    row->AllowToDisable = AllowToDisable;
    row->AssignTask(Task);
    // With two rows plus the stretch, count() is 3, so the new row goes at index 2, just above the
    // stretch.
    FRows->insertWidget(FRows->count() - 1, row);
    Rows.append(row);
    return row;
}

// Adds up the download sizes of enabled tasks. Tasks with a negative, unknown size are skipped.
// For example, tasks of 300 MB and unknown size give 300 MB. The amount is shown only if at least
// one size is known, and the free space only if FreeDiskSpace is not negative.
void TTaskListDialog::ShowDownloadSize(const QList<std::shared_ptr<TInstallTask>>& Tasks, const QString& Folder) {
    qint64 bytes = 0;
    bool known = false;
    for (const auto& task : Tasks)
        if (task->Enabled() && task->DownloadSize() >= 0) {
            bytes += task->DownloadSize();
            known = true;
        }
    const qint64 free = FreeDiskSpace(Folder);
    QStringList parts;
    if (known)
        parts << QStringLiteral("Будет загружено: %1").arg(FormatByteSize(bytes));
    if (free >= 0)
        parts << QStringLiteral("свободно в папке игр: %1").arg(FormatByteSize(free));
    Bar.txtSize->setText(parts.join(QStringLiteral(", ")));
    Bar.txtSize->setVisible(!parts.isEmpty());
    // Short of room: the user sees it before anything starts.
    Bar.txtSize->setProperty("error", known && free >= 0 && free < bytes);
}

// OnComplete runs before TaskFinished, so a caller's report comes before Finish records the
// result. Each call adds one to ActiveTasks.
void TTaskListDialog::StartTask(const std::shared_ptr<TInstallTask>& Task, std::function<void()> OnComplete) {
    // Only what has not run yet, or was paused; a task that succeeded before a pause stays done.
    if (Task->Status() != tsNone && Task->Status() != tsPaused)
        return;
    // Dropping the old handlers before subscribing keeps a single handler per task across pause
    // and resume. Without this, a resumed task would finish twice in the count.
    Task->UnsubscribeOnComplete({this, "Finished", nullptr});
    Task->UnsubscribeOnError({this, "Finished", nullptr});
    Task->SubscribeOnComplete({this, "Finished", [this, OnComplete](void*) {
        if (OnComplete)
            OnComplete();
        TaskFinished();
    }});
    // The sender tells TaskStopped which task stopped, so a pause can be told apart from a
    // failure.
    Task->SubscribeOnError({this, "Finished", [this](void* Sender) { TaskStopped(static_cast<TInstallTask*>(Sender)); }});
    // FStarted holds each task once, even when it is resumed several times.
    if (!FStarted.contains(Task))
        FStarted.append(Task);
    FPaused = false;
    Task->Start();
    ++ActiveTasks;
}

// Pause is asked of every started task. The pause button is disabled so a second click cannot send
// it again.
void TTaskListDialog::PauseTasks() {
    FPaused = true;
    Bar.bPause->setEnabled(false);
    for (const auto& task : FStarted)
        task->Pause();
}

// An error from a task that is not paused counts as finished. Pauses only lower the count until
// the last one. With two running tasks, the first pause takes ActiveTasks from 2 to 1 and returns;
// the second takes it to 0 and shows the paused bar.
void TTaskListDialog::TaskStopped(TInstallTask* Task) {
    if (Task == nullptr || Task->Status() != tsPaused) {
        TaskFinished();
        return;
    }
    if (--ActiveTasks > 0)
        return;
    // The count is reset to zero in case it went below zero.
    ActiveTasks = 0;
    Bar.ShowPaused();
}

// When the count reaches zero, the bar shows the paused state if any started task is paused.
// Otherwise Finish records the results and the bar offers "Готово".
void TTaskListDialog::TaskFinished() {
    if (--ActiveTasks > 0)
        return;
    ActiveTasks = 0;
    bool paused = false;
    for (const auto& task : FStarted)
        paused = paused || task->Status() == tsPaused;
    if (paused) { // the others ended meanwhile; the paused ones wait for "Продолжить"
        Bar.ShowPaused();
        return;
    }
    try {
        Finish();
    } catch (...) {
        // Recording is best effort: the bar still offers "Готово".
    }
    Bar.ShowDone();
}

// QDialog's reject would hide the dialog directly. Routing it through close makes Escape go
// through closeEvent and its confirmation.
void TTaskListDialog::reject() {
    RunGuarded(this, [&] {
        close();
    });
}

// ---- Install dialog -----------------------------------------------------------------------------------

TfAppInstall::TfAppInstall(QWidget* AOwner, TAppLibraryItem* AApp, TComponentLibraryItem* AComponent)
    : TTaskListDialog(AOwner, QStringLiteral("fAppInstall"), QStringLiteral("Скачать и установить"),
                      QSize(651, 603), 41, QStringLiteral("Установить")),
      FAppItem(AApp), FComponentItem(AComponent) {
    // Game and component rows also report download progress to their library item. A task of any
    // other type puts the system's shield icon on the install button. The rows cannot be switched
    // off.
    for (const auto& task : InstallTasks()) {
        TFrameInstallTask* row = AddRow(task, false);
        if (task->TaskType() == ttApp)
            row->SubscribeOnDownloadProgress(FAppItem);
        else if (task->TaskType() == ttComponent)
            row->SubscribeOnDownloadProgress(FComponentItem);
        else
            Bar.bInstall->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
    }
    // The sizes are compared with the free space in the library's folder.
    ShowDownloadSize(InstallTasks(), Lib::GetPath());
    // An install cut off before (by a pause, a full disk, the launcher's end) goes on from what it kept.
    for (const auto& task : InstallTasks())
        if (task->Enabled() && task->KeptSize() > 0)
            Bar.bInstall->setText(QStringLiteral("Продолжить"));
}

// CheckInstallTasksBeforeStart throws EInstallTargetError for a bad target. The user may then open
// folder management, provided a handler is set, and nothing starts.
void TfAppInstall::bInstallClick() {
    // A full disk, a folder that is gone or read-only is said now, before anything is fetched.
    try {
        CheckInstallTasksBeforeStart(InstallTasks());
    } catch (const EInstallTargetError& e) {
        if (AskConfirmation(e.Message() + QStringLiteral("\r\rОткрыть «Управление папками»?")) && OnFolderManager)
            OnFolderManager();
        return;
    }
    Bar.ShowRunning();
    for (const auto& task : InstallTasks()) {
        if (!task->Enabled())
            continue;
        if (task->TaskType() == ttApp) {
            // The key is captured by value. It is the item's key when there is an item, and
            // otherwise the task's own key.
            const QString key = FAppItem != nullptr ? FAppItem->PublicKey : task->PublicKey();
            StartTask(task, [key] { ReportInstall(key); });
        } else {
            StartTask(task);
        }
    }
    // Nothing was switched on: there is nothing to wait for.
    if (ActiveTasks == 0)
        Bar.ShowDone();
}

// Results are recorded only if every task is enabled and succeeded. A disabled or unfinished task
// simply returns, and a failed one also leaves the queue.
void TfAppInstall::Finish() {
    const TInstallTaskList tasks = InstallTasks();
    for (const auto& task : tasks)
        if (!task->Enabled() || task->Status() != tsSuccess) {
            // A failed installation leaves the queue at once: left in apps.json, the dialog would come back
            // by itself at every start. Trying again (the parts stay) is the user's click.
            if (task->Status() == tsFail)
                LeaveQueue();
            return;
        }
    if (FAppItem != nullptr) {
        FAppItem->Version = MetaVersion<TAppMetaProvider>(FAppItem->PublicKey);
        FAppItem->SetState(lisInstalled);
        // The library is saved before Installed is emitted, so listeners find the new state
        // already on disk.
        AppsLibrary().SaveToFile();
        emit Installed(FAppItem);
    }
    if (FComponentItem != nullptr) {
        FComponentItem->Version = MetaVersion<TComponentMetaProvider>(FComponentItem->PublicKey);
        FComponentItem->SetState(lisInstalled);
        ComponentsLibrary().SaveToFile();
    }
}

// The notice is created once at the top of the rows, and install is disabled then. Later calls
// only replace the text. The name shown is the item's name, then its key, then empty.
void TfAppInstall::ShowMetaFailure(const QString& Error) {
    if (txtNotice == nullptr) {
        txtNotice = new QLabel(ScrollBox->widget());
        txtNotice->setObjectName(QStringLiteral("txtNotice"));
        txtNotice->setWordWrap(true);
        txtNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        static_cast<QVBoxLayout*>(ScrollBox->widget()->layout())->insertWidget(0, txtNotice);
        Bar.bInstall->setEnabled(false);
    }
    const QString name = FAppItem != nullptr && !FAppItem->Name.isEmpty() ? FAppItem->Name
                         : FAppItem != nullptr                           ? FAppItem->PublicKey
                                                                         : QString();
    txtNotice->setText(QStringLiteral("Не удалось получить с сервера сведения об игре «%1».\n\n%2\n\nЛаунчер "
                                      "попробует ещё раз сам, с каждым разом реже. Закройте это окно, чтобы "
                                      "отменить установку.")
                           .arg(name, Error));
}

// FKeepQueued makes closeEvent skip clearing the tasks and leaving the queue.
void TfAppInstall::CloseKeepingQueue() {
    FKeepQueued = true;
    close();
}

// Only a queued game leaves the queue; without an item, nothing changes.
void TfAppInstall::LeaveQueue() {
    if (FAppItem == nullptr || !FAppItem->isQueued())
        return;
    FAppItem->LeaveQueue();
    try {
        AppsLibrary().SaveToFile();
    } catch (...) {
        // The state is right in memory; the next save writes it.
    }
}

// This runs after "Готово", when no tasks are active, so closeEvent asks nothing.
void TfAppInstall::bCloseClick() {
    ClearInstallTasks();
    close();
}

// There are three cases: the system is ending with work running, so the tasks pause; the user
// closes with work running and is asked to confirm; or nothing is running. Declining keeps the
// dialog open with its tasks untouched.
void TfAppInstall::closeEvent(QCloseEvent* Event) {
    RunGuarded(this, [&] {
        // The system ends the launcher: the install is paused, not given up, and goes on from its parts
        // at the next start.
        const bool pausedForTheSystem = ActiveTasks > 0 && EndingForTheSystem();
        if (pausedForTheSystem) {
            PauseTasks();
        } else if (ActiveTasks > 0) {
            if (!AskConfirmation(QStringLiteral("Отменить установку?"))) {
                Event->ignore();
                return;
            }
            // Running work is cancelled and discarded. The game leaves the queue like any installation
            // closed without success: left queued, the queue would open this dialog again by itself.
        }
        // A notice has no tasks of its own: those listed now are the full window's that replaces it. A
        // paused install stays queued: the next start of the launcher offers it again, and it goes on from
        // the parts on disk.
        if (!FKeepQueued) {
            // A pause by the user or by the system keeps the game queued. Any other close removes
            // it from the queue.
            const bool paused = Paused() || pausedForTheSystem;
            ClearInstallTasks();
            if (!paused)
                LeaveQueue();
        }
        Event->accept();
        // done is called directly because reject is routed back to close.
        QDialog::done(QDialog::Rejected);
    });
}

// ---- Updates dialog -----------------------------------------------------------------------------------

TfUpdates::TfUpdates(QWidget* AOwner)
    : TTaskListDialog(AOwner, QStringLiteral("fUpdates"), QStringLiteral("Скачать и установить обновления"),
                      QSize(651, 470), 44, QStringLiteral("Обновить")) {
    // The update rows can be switched off one by one, unlike the install rows.
    setMinimumSize(651, 470);
    for (const auto& task : UpdateTasks())
        AddRow(task, true);
}

// If nothing is enabled or startable, ActiveTasks stays 0 and the bar keeps offering install.
void TfUpdates::bInstallClick() {
    for (const auto& task : UpdateTasks())
        if (task->Enabled())
            StartTask(task);
    if (ActiveTasks > 0)
        Bar.ShowRunning();
}

void TfUpdates::Finish() {
    // Each success is recorded on its own; one that cannot be recorded does not stop the others.
    for (const auto& task : UpdateTasks()) {
        if (!task->Enabled() || task->Status() != tsSuccess)
            continue;
        try {
            if (task->TaskType() == ttApp) {
                // A key that is not in the library is skipped. The library is saved after each
                // success.
                if (auto* item = AppsLibrary().FindItemByKey(task->PublicKey())) {
                    item->Version = MetaVersion<TAppMetaProvider>(task->PublicKey());
                    AppsLibrary().SaveToFile();
                }
            } else if (task->TaskType() == ttComponent) {
                if (auto* item = ComponentsLibrary().FindItemByKey(task->PublicKey())) {
                    item->Version = MetaVersion<TComponentMetaProvider>(task->PublicKey());
                    ComponentsLibrary().SaveToFile();
                }
            }
        } catch (...) {
        }
    }
}

void TfUpdates::bCloseClick() {
    ClearUpdateTasks();
    close();
}

void TfUpdates::closeEvent(QCloseEvent* Event) {
    RunGuarded(this, [&] {
        // When the system is ending the launcher, the updates close without asking.
        if (ActiveTasks > 0 && !EndingForTheSystem()) {
            if (!AskConfirmation(QStringLiteral("Отменить обновления?")) || ActiveTasks == 0) {
                // Declined, or everything ended meanwhile: the bar now offers "Готово".
                Event->ignore();
                return;
            }
        }
        // Update tasks are cleared on every accepted close, whether or not they were paused.
        ClearUpdateTasks();
        Event->accept();
        QDialog::done(QDialog::Rejected);
    });
}
