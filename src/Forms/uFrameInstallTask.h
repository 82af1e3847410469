#pragma once

#include "Lib/ByteSize.h"

#include <QElapsedTimer>
#include <QFrame>

#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class TElidedLabel;
class TGenericLibraryItem;
class TInstallTask;

// One row of the install and update dialogs: a task's name, description or error, its switch and its
// progress.
class TFrameInstallTask : public QFrame {
    Q_OBJECT
public:
    explicit TFrameInstallTask(QWidget* AOwner);
    ~TFrameInstallTask() override;

    // Shows the task and follows its start, completion and failure.
    void AssignTask(const std::shared_ptr<TInstallTask>& Task);
    // Follows the download progress of the item (may be null).
    void SubscribeOnDownloadProgress(TGenericLibraryItem* LibItem);

    // Set by the owner before AssignTask: every task may be switched off, not only dependencies.
    bool AllowToDisable = false;

    QFrame* panelHeader = nullptr;
    TElidedLabel* panelName = nullptr;
    QFrame* panelProgress = nullptr;
    QProgressBar* ActivityIndicator = nullptr;
    QFrame* panelControls = nullptr;
    QCheckBox* checkEnabled = nullptr;
    QLabel* txtDesc = nullptr;
    QProgressBar* Progress = nullptr;
    // Speed and time left while the task downloads ("2,4 МБ/с, осталось 1 мин").
    QLabel* txtSpeed = nullptr;

private:
    // A dependency's task is running, past its download: its installer works.
    bool RunsInstaller() const;
    void ShowInstallerRunning();
    void checkEnabledClick();
    void OnTaskStart();
    void OnTaskComplete();
    void OnTaskError(void* Sender);
    void ShowProgress();
    void SetErrorLook(bool Error);
    void StopIndicator();

    void ClearSpeed();

    std::shared_ptr<TInstallTask> FTask;
    TSpeedMeter FSpeed;
    QElapsedTimer FClock;
    TGenericLibraryItem* FLibItem = nullptr;
};
