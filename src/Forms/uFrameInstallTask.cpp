/*
 * Builds one task row and keeps it in step with an install task and, when given, a library item's
 * download. AssignTask fills in the name, description and switch, and subscribes under the keys
 * "Start", "Complete" and "Error"; the destructor removes those same keys. Start hides the switch
 * and shows the bar and the busy indicator. Progress reports set the bar and the speed text.
 * Completion strikes the name out and fills the bar. Failure shows either the pause or the error
 * text. A running dependency past its download shows a busy bar, because its installer reports no
 * progress.
 */
#include "Forms/uFrameInstallTask.h"

#include "Forms/Debug.h"
#include "Forms/ElidedLabel.h"
#include "Service/AppsLibrary.h"
#include "Service/Install/Tasks.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

TFrameInstallTask::TFrameInstallTask(QWidget* AOwner)
    : QFrame(AOwner) {
    setObjectName(QStringLiteral("FrameInstallTask"));
    setMinimumWidth(451);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 30);
    layout->setSpacing(4);

    panelHeader = new QFrame(this);
    panelHeader->setObjectName(QStringLiteral("panelHeader"));
    panelHeader->setFixedHeight(41);
    auto* header = new QHBoxLayout(panelHeader);
    header->setContentsMargins(0, 0, 0, 0);
    panelName = new TElidedLabel(panelHeader);
    panelName->setObjectName(QStringLiteral("panelName"));
    panelName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont nameFont = panelName->font();
    nameFont.setBold(true);
    panelName->setFont(nameFont);
    header->addWidget(panelName, 1);

    panelProgress = new QFrame(panelHeader);
    panelProgress->setObjectName(QStringLiteral("panelProgress"));
    panelProgress->setFixedWidth(65);
    auto* progressLayout = new QHBoxLayout(panelProgress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    ActivityIndicator = new QProgressBar(panelProgress);
    ActivityIndicator->setObjectName(QStringLiteral("ActivityIndicator"));
    ActivityIndicator->setTextVisible(false);
    ActivityIndicator->setFixedSize(48, 8);
    // The range (0,1) is an idle, determinate state; OnTaskStart switches to (0,0), which Qt draws
    // as a busy animation.
    ActivityIndicator->setRange(0, 1);
    progressLayout->addWidget(ActivityIndicator);
    panelProgress->hide();
    header->addWidget(panelProgress);

    panelControls = new QFrame(panelHeader);
    panelControls->setObjectName(QStringLiteral("panelControls"));
    panelControls->setFixedWidth(87);
    auto* controlsLayout = new QHBoxLayout(panelControls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    checkEnabled = new QCheckBox(panelControls);
    checkEnabled->setObjectName(QStringLiteral("checkEnabled"));
    checkEnabled->setChecked(true);
    checkEnabled->setToolTip(QStringLiteral("Устанавливать"));
    controlsLayout->addWidget(checkEnabled, 0, Qt::AlignRight);
    // The switch stays hidden until AssignTask decides whether this task may be switched off.
    panelControls->hide();
    header->addWidget(panelControls);
    layout->addWidget(panelHeader);

    txtDesc = new QLabel(this);
    txtDesc->setObjectName(QStringLiteral("txtDesc"));
    txtDesc->setWordWrap(true);
    txtDesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(txtDesc, 1);

    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setFixedHeight(17);
    Progress->setTextVisible(false);
    Progress->hide();
    layout->addWidget(Progress);
    txtSpeed = new QLabel(this);
    txtSpeed->setObjectName(QStringLiteral("txtSpeed"));
    txtSpeed->setAlignment(Qt::AlignRight | Qt::AlignTop);
    txtSpeed->hide();
    layout->addWidget(txtSpeed);

    // toggled also fires for the setChecked in AssignTask; FTask is already set then, so the task
    // just gets its own value back.
    connect(checkEnabled, &QCheckBox::toggled, this, Guarded(checkEnabled, [this] { checkEnabledClick(); }));
}

TFrameInstallTask::~TFrameInstallTask() {
    // Each key removes only this row's subscription made in AssignTask.
    if (FTask) {
        FTask->UnsubscribeOnStart({this, "Start", nullptr});
        FTask->UnsubscribeOnComplete({this, "Complete", nullptr});
        FTask->UnsubscribeOnError({this, "Error", nullptr});
    }
    if (FLibItem != nullptr) {
        // Errors are swallowed here because a destructor must not throw.
        try {
            FLibItem->UnsubscribeOnDownloadProgress({this, "Progress", nullptr});
        } catch (...) {
        }
    }
}

void TFrameInstallTask::AssignTask(const std::shared_ptr<TInstallTask>& Task) {
    FTask = Task;
    FTask->SubscribeOnStart({this, "Start", [this](void*) { OnTaskStart(); }});
    FTask->SubscribeOnComplete({this, "Complete", [this](void*) { OnTaskComplete(); }});
    FTask->SubscribeOnError({this, "Error", [this](void* Sender) { OnTaskError(Sender); }});
    // Dependencies can always be switched off, other tasks only when the owner allowed it;
    // OnTaskStart hides the switch again.
    panelControls->setVisible(FTask->TaskType() == ttDep || AllowToDisable);
    checkEnabled->setChecked(FTask->Enabled());
    panelName->SetFullText(FTask->Name());
    txtDesc->setText(FTask->Description());
    // The row's controls have no text of their own: a screen reader names them by the task.
    checkEnabled->setAccessibleName(QStringLiteral("Устанавливать: ") + FTask->Name());
    Progress->setAccessibleName(QStringLiteral("Ход: ") + FTask->Name());
    ActivityIndicator->setAccessibleName(QStringLiteral("Выполняется: ") + FTask->Name());
    txtDesc->setVisible(!FTask->Description().isEmpty());
}

void TFrameInstallTask::SubscribeOnDownloadProgress(TGenericLibraryItem* LibItem) {
    if (LibItem == nullptr)
        return;
    FLibItem = LibItem;
    // The synchroniser hands progress to the item on the main thread, already coalesced.
    LibItem->SubscribeOnDownloadProgress({this, "Progress", [this](void*) { ShowProgress(); }});
}

void TFrameInstallTask::ShowProgress() {
    if (FLibItem == nullptr)
        return;
    // A negative total counts as 0; a total of 0 gives the range (0,0), which also draws as busy.
    const int total = qMax(0, FLibItem->TotalDownloadSize());
    // For example, a running dependency with 5000 of 5000 downloaded goes to the busy bar and
    // drops its speed text.
    if (RunsInstaller() && FLibItem->CurrentDownloadSize() >= total) {
        ShowInstallerRunning();
        return;
    }
    Progress->setRange(0, total);
    // The value is clamped so a current size above the total just fills the bar.
    Progress->setValue(qBound(0, FLibItem->CurrentDownloadSize(), Progress->maximum()));
    // Speed is measured only while the task runs; a paused or finished task keeps its last text.
    if (!FTask || FTask->Status() != tsRunning)
        return;
    // The clock starts at the first progress sample of the run, so elapsed times count from there.
    if (!FClock.isValid())
        FClock.start();
    // The counters are in thousands of bytes.
    FSpeed.Add(FClock.elapsed(), qint64(FLibItem->CurrentDownloadSize()) * 1000);
    const QString text = FSpeed.Text(qint64(FLibItem->TotalDownloadSize()) * 1000);
    txtSpeed->setText(text);
    // An empty text from the meter hides the label instead of leaving an empty line.
    txtSpeed->setVisible(!text.isEmpty());
}

void TFrameInstallTask::ClearSpeed() {
    FSpeed.Reset();
    txtSpeed->clear();
    txtSpeed->hide();
}

void TFrameInstallTask::checkEnabledClick() {
    if (FTask)
        FTask->SetEnabled(checkEnabled->isChecked());
}

void TFrameInstallTask::SetErrorLook(bool Error) {
    Progress->setProperty("error", Error);
    // Qt does not reapply property selectors in a style sheet by itself; unpolish and polish make
    // the "error" look show up.
    Progress->style()->unpolish(Progress);
    Progress->style()->polish(Progress);
}

// A stopped indicator is not drawn at all; an empty bar would look like a stuck one.
void TFrameInstallTask::StopIndicator() {
    ActivityIndicator->setRange(0, 1);
    ActivityIndicator->setValue(0);
    ActivityIndicator->hide();
}

bool TFrameInstallTask::RunsInstaller() const {
    return FTask && FTask->TaskType() == ttDep && FTask->Status() == tsRunning;
}

// A runtime's installer tells nothing of its progress: the bar shows that it works.
void TFrameInstallTask::ShowInstallerRunning() {
    Progress->setRange(0, 0);
    ClearSpeed();
}

void TFrameInstallTask::OnTaskStart() {
    Progress->setRange(0, 1);
    Progress->setValue(0);
    if (FTask->TaskType() == ttDep)
        ShowInstallerRunning(); // until its download, if any, reports
    Progress->show();
    // The switch is hidden once the task starts, so it cannot be flipped while the task runs.
    panelControls->hide();
    panelProgress->show();
    ActivityIndicator->setRange(0, 0); // busy animation
    ActivityIndicator->show();
    SetErrorLook(false);
    ClearSpeed();
    if (!FTask->Description().isEmpty())
        txtDesc->setText(FTask->Description()); // a paused row showed its pause
    txtDesc->setVisible(!FTask->Description().isEmpty());
}

void TFrameInstallTask::OnTaskComplete() {
    QFont nameFont = panelName->font();
    nameFont.setBold(false);
    nameFont.setStrikeOut(true);
    panelName->setFont(nameFont);
    // A busy bar (maximum 0) is turned into (0,1) so that setting the value can show it full.
    if (Progress->maximum() <= 0)
        Progress->setMaximum(1);
    Progress->setValue(Progress->maximum());
    StopIndicator();
    ClearSpeed();
}

void TFrameInstallTask::OnTaskError(void* Sender) {
    StopIndicator();
    ClearSpeed();
    if (Progress->maximum() == 0)
        Progress->setRange(0, 1); // a busy bar on a failed row would say it still works
    // Without a sender only the busy displays are stopped; the text is left as it was.
    if (Sender == nullptr)
        return;
    const auto* task = static_cast<TInstallTask*>(Sender);
    // A paused task is not shown as an error: the bar keeps its look and the row says it is
    // paused.
    if (task->Status() == tsPaused) {
        txtDesc->setText(QStringLiteral("Приостановлено"));
        txtDesc->show();
        return;
    }
    SetErrorLook(true);
    txtDesc->setText(task->ErrorMessage());
    // What the system or the network said, for whoever wants to know.
    txtDesc->setToolTip(task->Error() != nullptr ? task->Error()->Details() : QString());
    txtDesc->show();
    // A failed row shows its message instead of the bar.
    Progress->hide();
}
