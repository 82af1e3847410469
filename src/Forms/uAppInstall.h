#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TAppLibraryItem;
class TComponentLibraryItem;
class TFrameInstallTask;
class TInstallTask;

// The bottom bar shared by the install and update dialogs: start, cancel while running, done.
struct TInstallBottomBar {
    QFrame* panelBottom = nullptr;
    QFrame* panelInstall = nullptr;
    QPushButton* bInstall = nullptr;
    QFrame* panelCancel = nullptr;
    QPushButton* bCancel = nullptr;
    QFrame* panelClose = nullptr;
    QPushButton* bClose = nullptr;
    // "Приостановить" while running; then "Продолжить" takes the install button's place.
    QFrame* panelPause = nullptr;
    QPushButton* bPause = nullptr;
    // Before the start: what will be downloaded and the free space of the games folder.
    QLabel* txtSize = nullptr;

    void Build(QWidget* Owner, int Height, const QString& InstallCaption);
    void ShowRunning();
    void ShowPaused();
    void ShowDone();
};

// What the install and update dialogs share: a window of task rows over the bottom bar. Not modal,
// freed when closed.
class TTaskListDialog : public QDialog {
    Q_OBJECT
public:
    ~TTaskListDialog() override;

    int ActiveTasks = 0;
    TInstallBottomBar Bar;
    QScrollArea* ScrollBox = nullptr;
    QList<TFrameInstallTask*> Rows;

protected:
    TTaskListDialog(QWidget* AOwner, const QString& Name, const QString& Caption, const QSize& Size,
                    int BarHeight, const QString& InstallCaption);
    // Shows the download size of the enabled tasks beside the free space of Folder.
    void ShowDownloadSize(const QList<std::shared_ptr<TInstallTask>>& Tasks, const QString& Folder);
    // Places a row for the task below the others.
    TFrameInstallTask* AddRow(const std::shared_ptr<TInstallTask>& Task, bool AllowToDisable);
    // Starts the task and runs TaskFinished when it has succeeded (after OnComplete) or failed.
    void StartTask(const std::shared_ptr<TInstallTask>& Task, std::function<void()> OnComplete = nullptr);
    // One task fewer is running; the last one runs Finish and then offers "Готово".
    void TaskFinished();
    // Pauses every running task; their parts stay and "Продолжить" starts them again.
    void PauseTasks();
    // Some task is paused and nothing runs.
    bool Paused() const { return FPaused && ActiveTasks == 0; }
    virtual void Finish() = 0;
    virtual void bInstallClick() = 0;
    virtual void bCloseClick() = 0;
    void reject() override;

private:
    void TaskStopped(TInstallTask* Task);

    QVBoxLayout* FRows = nullptr;
    QList<std::shared_ptr<TInstallTask>> FStarted;
    bool FPaused = false;
};

// "Скачать и установить": the tasks of one game's installation, started on request; when all succeed
// the game (and its first component) are recorded as installed.
class TfAppInstall : public TTaskListDialog {
    Q_OBJECT
public:
    TfAppInstall(QWidget* AOwner, TAppLibraryItem* AApp, TComponentLibraryItem* AComponent);

    TAppLibraryItem* App() const { return FAppItem; }
    TComponentLibraryItem* Component() const { return FComponentItem; }

    // Opens the folder manager, offered when the games folder cannot take the installation.
    std::function<void()> OnFolderManager;

    // The window without tasks, while the game's details cannot be had from the service: says what
    // happened and that the launcher tries again by itself (again: only the text changes). Closing the
    // window takes the game out of the queue.
    void ShowMetaFailure(const QString& Error);
    bool WaitsForMeta() const { return txtNotice != nullptr; }
    // Closes the window and leaves the game queued: its full dialog takes over.
    void CloseKeepingQueue();
    QLabel* txtNotice = nullptr;

signals:
    // The game was recorded as installed.
    void Installed(TAppLibraryItem* App);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void bInstallClick() override;
    void bCloseClick() override;
    void Finish() override;
    void LeaveQueue();

    TAppLibraryItem* FAppItem;
    TComponentLibraryItem* FComponentItem;
    bool FKeepQueued = false;
};

// "Скачать и установить обновления": the pending updates; each can be switched off; each success
// records its new version.
class TfUpdates : public TTaskListDialog {
    Q_OBJECT
public:
    explicit TfUpdates(QWidget* AOwner);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void bInstallClick() override;
    void bCloseClick() override;
    void Finish() override;
};

// A scroll area whose rows stack at the top.
QScrollArea* MakeTaskScrollBox(QWidget* Owner, QVBoxLayout*& Rows);
