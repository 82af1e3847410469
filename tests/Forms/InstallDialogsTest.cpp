/*
 * Exercises the install dialog TfAppInstall and the updates dialog TfUpdates against the real
 * install and update task queues inside a temporary games folder. SetUp points the library at that
 * folder, rebuilds the libraries, adds one queued game "g" and one component "dosbox", and writes
 * their local metadata, whose versions the dialogs are expected to record on success. Each test
 * queues tasks with AddTask, opens a dialog, drives its bar buttons, answers message boxes through
 * a scoped hook and polls with WaitFor while tasks run on worker threads; TGate holds a task
 * running until the test releases it. TearDown deletes any dialog still alive, clears both queues,
 * frees the libraries and restores the old library path.
 */
#include "Base/Cancellation.h"
#include "Base/Exceptions.h"
#include "App/Paths.h"
#include "App/Settings.h"
#include "Forms/ElidedLabel.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uAppInstall.h"
#include "Forms/Debug.h"
#include "Forms/uFrameInstallTask.h"
#include "Service/AppsLibrary.h"
#include "Service/Install/DiskCheck.h"
#include "Service/Install/Tasks.h"
#include "Service/Meta/Providers.h"
#include "TestSupport.h"
#include "AccessibilityWalk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QDir>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Work that ends when the test lets it.
struct TGate {
    // Shared so the returned procedure and the test see the same flag, and the flag stays alive
    // even if the procedure outlives the gate.
    std::shared_ptr<std::atomic<bool>> Open = std::make_shared<std::atomic<bool>>(false);
    TInstallTask::TProc Proc() const {
        // The procedure spins with yield until the test stores true, keeping its task in the
        // running state meanwhile.
        return [open = Open] {
            while (!open->load())
                std::this_thread::yield();
        };
    }
};

class InstallDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved so TearDown can put the library path back.
        FOldPath = Lib::GetPath();
        FGames = MakeTempDir(QStringLiteral("games"));
        Lib::SetPath(FGames);
        // Removed before InitLibraries, so the components library is loaded without a file left in
        // that folder by an earlier run.
        QFile::remove(ComponentsPath() + QStringLiteral("components.json"));
        InitLibraries();
        auto app = std::make_unique<TAppLibraryItem>();
        app->PublicKey = QStringLiteral("g");
        app->Name = QStringLiteral("Game");
        app->Path = FGames + QStringLiteral("g/");
        // The game starts queued, as a game waiting for its install dialog.
        app->SetState(lisQueued);
        // Raw pointer kept after ownership moves into the library; it stays usable until
        // DoneLibraries in TearDown.
        App = app.get();
        AppsLibrary().Add(std::move(app));
        auto component = std::make_unique<TComponentLibraryItem>();
        component->SetKey(QStringLiteral("dosbox"));
        Component = component.get();
        ComponentsLibrary().Add(std::move(component));
        // Versions 1.2 and 0.74 here are the ones the tests expect on App->Version and
        // Component->Version after a successful install.
        WriteFile(TAppMetaProvider().GetLocalFileName(QStringLiteral("g")), R"({"name":"Game","version":"1.2"})");
        WriteFile(TComponentMetaProvider().GetLocalFileName(QStringLiteral("dosbox")),
                  R"({"name":"DOSBox","version":"0.74"})");
    }
    void TearDown() override {
        // A QPointer reads null once its dialog has deleted itself, and deleting null does
        // nothing, so this works whether or not a test already closed the dialog; dialogs go
        // before the queues and libraries they were given.
        delete Dialog.data();
        delete Updates.data();
        ClearInstallTasks();
        ClearUpdateTasks();
        DoneLibraries();
        Lib::SetPath(FOldPath);
    }
    // A game task is keyed "g" and every other type "dosbox"; the description is "about " followed
    // by the name.
    std::shared_ptr<TInstallTask> AddTask(TInstallTaskType Type, TInstallTask::TProc Proc,
                                          const QString& Name = QStringLiteral("task")) {
        auto task = TInstallTask::Create(Type == ttApp ? QStringLiteral("g") : QStringLiteral("dosbox"), Name,
                                         QStringLiteral("about ") + Name, Type, std::move(Proc));
        AddToInstallTasks(task);
        return task;
    }
    TfAppInstall* Open() {
        // Made without a parent, so only the QPointer fields and explicit deletes in tests and
        // TearDown end it.
        Dialog = new TfAppInstall(nullptr, App, Component);
        Dialog->show();
        return Dialog;
    }
    // A finished run is detected by the close panel being shown; false while no dialog exists.
    bool Done() const { return Dialog && !Dialog->Bar.panelClose->isHidden(); }
    // Reads the apps.json the library writes into the games folder, to check what was persisted
    // rather than what is in memory.
    QByteArray SavedApps() const { return ReadFile(FGames + QStringLiteral("apps.json")); }

    QString FOldPath, FGames;
    TAppLibraryItem* App = nullptr;
    TComponentLibraryItem* Component = nullptr;
    QPointer<TfAppInstall> Dialog;
    QPointer<TfUpdates> Updates;
};

TEST_F(InstallDialogs, AllTasksSucceedRecordGameAndComponent) {
    AddTask(ttDep, [] {}, QStringLiteral("runtime"));
    AddTask(ttComponent, [] {}, QStringLiteral("DOSBox"));
    AddTask(ttApp, [] {}, QStringLiteral("Game"));
    Open();
    // Only the dependency can be switched off.
    ASSERT_EQ(Dialog->Rows.size(), 3);
    EXPECT_FALSE(Dialog->Rows[0]->panelControls->isHidden());
    EXPECT_TRUE(Dialog->Rows[1]->panelControls->isHidden());
    EXPECT_TRUE(Dialog->Rows[2]->panelControls->isHidden());
    EXPECT_EQ(Dialog->Rows[2]->panelName->text(), QStringLiteral("Game"));

    // The click starts the tasks on worker threads; the test then polls until the close panel
    // appears.
    Dialog->Bar.bInstall->click();
    ASSERT_TRUE(WaitFor([this] { return Done(); }));
    EXPECT_EQ(App->State(), lisInstalled);
    EXPECT_EQ(App->Version, QStringLiteral("1.2"));
    EXPECT_EQ(Component->State(), lisInstalled);
    EXPECT_EQ(Component->Version, QStringLiteral("0.74"));
    EXPECT_TRUE(SavedApps().contains(R"("_version":"1.2")"));
    // A finished row is struck through.
    EXPECT_TRUE(Dialog->Rows[2]->panelName->font().strikeOut());
    EXPECT_TRUE(Dialog->Rows[2]->ActivityIndicator->isHidden()); // stopped, not an empty bar

    Dialog->Bar.bClose->click();
    // Closing after success empties the install queue but keeps the game installed.
    EXPECT_EQ(InstallTaskCount(), 0);
    EXPECT_EQ(App->State(), lisInstalled);
}

TEST_F(InstallDialogs, ALongNameEndsWithAnEllipsisAndARunningInstallerShowsThatItWorks) {
    TGate installer;
    const QString longName =
        QStringLiteral("Распространяемый пакет Microsoft Visual C++ 2015–2022 для x86, нужный игре для запуска, "
                       "с длинным описанием версии 14.38.33135");
    // The name is far wider than the row, so the label has to elide it.
    AddTask(ttDep, installer.Proc(), longName);
    AddTask(ttApp, [] {}, QStringLiteral("Game"));
    Open();
    // Lets the layout give the label its real width before the elision is checked.
    QApplication::processEvents();
    TElidedLabel* name = Dialog->Rows[0]->panelName;
    // The shown text must end with the ellipsis character and, on the next line, fit inside the
    // label; the full name remains in the tooltip and accessible name.
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
    EXPECT_EQ(name->toolTip(), longName);
    EXPECT_EQ(name->accessibleName(), longName);

    Dialog->Bar.bInstall->click();
    // A maximum of zero is QProgressBar's busy mode; the gate keeps the installer running long
    // enough for it to be seen.
    ASSERT_TRUE(WaitFor([&] { return Dialog->Rows[0]->Progress->maximum() == 0; })) << "a busy bar while it runs";
    installer.Open->store(true);
    ASSERT_TRUE(WaitFor([this] { return Done(); }));
    // Once done the bar leaves busy mode and reads full: value equals a positive maximum.
    EXPECT_GT(Dialog->Rows[0]->Progress->maximum(), 0);
    EXPECT_EQ(Dialog->Rows[0]->Progress->value(), Dialog->Rows[0]->Progress->maximum());
}

TEST_F(InstallDialogs, SwitchedOffDependencyRecordsNothingAndClosingUnqueues) {
    std::atomic<bool> depRan{false};
    AddTask(ttDep, [&] { depRan = true; });
    AddTask(ttApp, [] {});
    Open();
    // Unchecking the dependency's row means its procedure never runs.
    Dialog->Rows[0]->checkEnabled->setChecked(false);
    Dialog->Bar.bInstall->click();
    ASSERT_TRUE(WaitFor([this] { return Done(); }));
    EXPECT_FALSE(depRan);
    // Although the game's own task ran, skipping the dependency leaves the game queued and its
    // version unrecorded.
    EXPECT_EQ(App->State(), lisQueued);
    EXPECT_EQ(App->Version, QStringLiteral("0.0.0.0"));

    // Closing unqueues the game: its state returns to none, the queue empties and apps.json no
    // longer says queued.
    Dialog->close();
    EXPECT_TRUE(Dialog.isNull() || !Dialog->isVisible());
    EXPECT_EQ(App->State(), lisNone);
    EXPECT_EQ(InstallTaskCount(), 0);
    EXPECT_FALSE(SavedApps().contains("queued"));
}

// "Проверить локальные файлы" queues an installed game; leaving the dialog without installing keeps it
// installed while its folder is there.
TEST_F(InstallDialogs, ClosingACheckOfAnInstalledGameKeepsItInstalled) {
    // The game's folder exists, which is what lets the closed check fall back to installed.
    QDir().mkpath(App->Path);
    for (const bool escape : {true, false}) {
        // Passing through installed before queued gives the game an installed state to return to.
        App->SetState(lisInstalled);
        App->SetState(lisQueued);
        AddTask(ttApp, [] {});
        Open();
        // Both ways out are tried: an Escape key event and a direct close.
        if (escape) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(Dialog, &esc);
        } else
            Dialog->close();
        EXPECT_TRUE(Dialog.isNull() || !Dialog->isVisible());
        EXPECT_EQ(App->State(), lisInstalled) << escape;
        EXPECT_TRUE(SavedApps().contains(R"("_state":"installed")")) << escape;
        // Deleted before the next round so Open builds a fresh dialog.
        delete Dialog.data();
    }
    // Without its folder there is nothing installed to go back to.
    QDir(App->Path).removeRecursively();
    App->SetState(lisInstalled);
    App->SetState(lisQueued);
    AddTask(ttApp, [] {});
    // Without the folder, the same close leaves the game with no state at all.
    Open()->close();
    EXPECT_EQ(App->State(), lisNone);
}

TEST_F(InstallDialogs, FailedTaskShowsItsMessageAndOthersGoOn) {
    AddTask(ttComponent, [] {});
    // A task fails by throwing; its message replaces the row's description.
    AddTask(ttApp, [] { throw Exception(QStringLiteral("Disk full")); });
    Open();
    Dialog->Bar.bInstall->click();
    ASSERT_TRUE(WaitFor([this] { return Done(); }));
    // Rows follow queue order: component first, game second.
    TFrameInstallTask* failed = Dialog->Rows[1];
    EXPECT_EQ(failed->txtDesc->text(), QStringLiteral("Disk full"));
    EXPECT_FALSE(failed->txtDesc->isHidden());
    EXPECT_TRUE(failed->Progress->isHidden());
    EXPECT_TRUE(failed->ActivityIndicator->isHidden());
    // The component's row still finished and was struck through despite the game's failure.
    EXPECT_TRUE(Dialog->Rows[0]->panelName->font().strikeOut());
    // Out of the queue at once, also in apps.json: a launcher ended now does not reopen the dialog.
    EXPECT_EQ(App->State(), lisNone);
    EXPECT_FALSE(SavedApps().contains("queued"));
}

// The folder is checked when "Установить" is pressed: a folder that cannot take the game is said then,
// with the folder manager offered, and nothing starts. Errors of another kind are the tasks' own.
TEST_F(InstallDialogs, AFolderThatCannotTakeTheGameIsSaidBeforeAnythingStarts) {
    // Check replaces the task's target check, Answer is what the message-box hook returns, Starts
    // says whether the install should run, ManagerOpened is how often the folder manager should be
    // called.
    struct TCase {
        const char* Name;
        std::function<TInstallTarget()> Check;
        bool Answer;
        bool Starts;
        int ManagerOpened;
    };
    // The third case asks for 2^60 bytes, more than the temporary folder can offer, so the room
    // check fails without any exception.
    const TCase cases[] = {
        {"unreachable, manager wanted", [] () -> TInstallTarget { throw EFolderUnreachable(QStringLiteral("Папка недоступна.")); },
         true, false, 1},
        {"read-only, manager declined", [] () -> TInstallTarget { throw EFolderReadOnly(QStringLiteral("Папка недоступна.")); },
         false, false, 0},
        {"too little room", [] { return TInstallTarget{QDir::tempPath(), qint64(1) << 60}; }, false, false, 0},
        {"the task's own error", [] () -> TInstallTarget { throw Exception(QStringLiteral("Can't get item path: g")); },
         false, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round queues the game again, since closing the previous dialog may have changed its
        // state.
        App->SetState(lisQueued);
        auto task = AddTask(ttApp, [] {});
        task->SetTargetCheck(c.Check);
        Open();
        int opened = 0;
        // Replaced so the test counts folder-manager requests instead of opening the real one.
        Dialog->OnFolderManager = [&] { ++opened; };
        QStringList asked;
        {
            // Records each message and answers it with the case's choice; the hook ends with its
            // scope, right after the click.
            TScopedMessageBoxHook hook([&](const TMessageRecord& m) {
                asked << m.Text;
                return c.Answer;
            });
            Dialog->Bar.bInstall->click();
        }
        EXPECT_EQ(opened, c.ManagerOpened);
        if (c.Starts) {
            EXPECT_TRUE(asked.isEmpty());
            ASSERT_TRUE(WaitFor([this] { return Done(); }));
        } else {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(asked[0].endsWith(QStringLiteral("Открыть «Управление папками»?"))) << asked[0].toStdString();
            // Nothing started: the task is still untouched and the install panel remains.
            EXPECT_EQ(task->Status(), tsNone);
            EXPECT_FALSE(Dialog->Bar.panelInstall->isHidden());
        }
        // Each case closes, deletes and clears its own task so the next case starts from an empty
        // queue.
        Dialog->close();
        delete Dialog.data();
        ClearInstallTasks();
    }
}

TEST_F(InstallDialogs, CancelIsAskedAndCanBeRefused) {
    TGate gate;
    auto task = AddTask(ttApp, gate.Proc());
    Open();
    Dialog->Bar.bInstall->click();
    // The bar swaps to the cancel panel at once on the click, before any task reports progress.
    EXPECT_FALSE(Dialog->Bar.panelCancel->isHidden());
    EXPECT_TRUE(Dialog->Bar.panelInstall->isHidden());
    // The task is running once its progress panel shows.
    ASSERT_TRUE(WaitFor([this] { return !Dialog->Rows[0]->panelProgress->isHidden(); }));
    EXPECT_FALSE(Dialog->Rows[0]->ActivityIndicator->isHidden());

    QStringList asked;
    {
        // Refuses the confirmation, so the cancel must leave the install running.
        TScopedMessageBoxHook no([&](const TMessageRecord& m) {
            asked << m.Title + QStringLiteral(": ") + m.Text;
            return false;
        });
        Dialog->Bar.bCancel->click();
    }
    EXPECT_EQ(asked, QStringList{QStringLiteral("Подтверждение: Отменить установку?")});
    ASSERT_FALSE(Dialog.isNull());
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(task->Status(), tsRunning);

    {
        // Confirms, so this second click really cancels.
        TScopedMessageBoxHook yes([](const TMessageRecord&) { return true; });
        Dialog->Bar.bCancel->click();
    }
    EXPECT_TRUE(Dialog.isNull() || !Dialog->isVisible());
    EXPECT_EQ(InstallTaskCount(), 0);
    // Out of the queue, so the dialog does not come back by itself.
    EXPECT_EQ(App->State(), lisNone);
    EXPECT_TRUE(AppsLibrary().FindItemsByState({lisQueued}).isEmpty());
    EXPECT_FALSE(SavedApps().contains("queued"));
    // Releases the worker, whose loop otherwise never returns.
    gate.Open->store(true);
}

// "Приостановить" stops the running work and offers "Продолжить", which starts it again; a dialog closed
// while paused leaves the game queued, so the next start of the launcher offers it again.
TEST_F(InstallDialogs, PauseAndContinue) {
    // Shared atomics captured by value, so every copy of the procedure counts into the same places
    // the test reads.
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto runs = std::make_shared<std::atomic<int>>(0);
    const auto proc = [open, runs] {
        ++*runs;
        while (!open->load()) {
            // Pausing is expected to end the run through this check, since the loop otherwise
            // waits for open.
            ThrowIfThreadStopped();
            std::this_thread::yield();
        }
    };
    for (const bool closeWhilePaused : {false, true}) {
        SCOPED_TRACE(closeWhilePaused ? "closed while paused" : "continued");
        open->store(false);
        runs->store(0);
        App->SetState(lisQueued);
        AddTask(ttApp, proc);
        Open();
        EXPECT_TRUE(Dialog->Bar.panelPause->isHidden());
        Dialog->Bar.bInstall->click();
        EXPECT_FALSE(Dialog->Bar.panelPause->isHidden());
        // Waits until the procedure has really started before pausing it.
        ASSERT_TRUE(WaitFor([&] { return runs->load() == 1; }));
        Dialog->Bar.bPause->click();
        ASSERT_TRUE(WaitFor([this] { return !Dialog->Bar.panelInstall->isHidden(); }));
        EXPECT_EQ(Dialog->Bar.bInstall->text(), QStringLiteral("Продолжить"));
        EXPECT_TRUE(Dialog->Bar.panelPause->isHidden());
        EXPECT_EQ(Dialog->Rows[0]->txtDesc->text(), QStringLiteral("Приостановлено"));
        // A paused row is not marked as an error.
        EXPECT_FALSE(Dialog->Rows[0]->Progress->property("error").toBool());
        if (closeWhilePaused) {
            Dialog->close();
            EXPECT_EQ(App->State(), lisQueued);
            EXPECT_EQ(InstallTaskCount(), 0);
            // A dialog closed while paused keeps the game queued and leaves no task behind; the
            // next round starts afresh.
            continue;
        }
        open->store(true);
        Dialog->Bar.bInstall->click();
        ASSERT_TRUE(WaitFor([this] { return Done(); }));
        // Two runs: continuing starts the procedure again from the top rather than resuming it
        // where it stopped.
        EXPECT_EQ(runs->load(), 2);
        EXPECT_EQ(App->State(), lisInstalled);
        Dialog->Bar.bClose->click();
        delete Dialog.data();
    }
}

// When the system ends the launcher nobody is asked: the running install is paused, not given up, and
// the game stays queued, so the next start goes on from its parts.
TEST_F(InstallDialogs, TheSystemEndingPausesTheInstallWithoutAsking) {
    TGate gate;
    App->SetState(lisQueued);
    auto task = AddTask(ttApp, gate.Proc());
    Open();
    Dialog->Bar.bInstall->click();
    ASSERT_TRUE(WaitFor([&] { return task->Status() == tsRunning; }));
    QStringList asked;
    {
        TScopedMessageBoxHook record([&](const TMessageRecord& m) {
            asked << m.Text;
            return false;
        });
        // The flag is set only around the close, so later tests see the ordinary close behaviour.
        SetEndingForTheSystem(true);
        Dialog->close();
        SetEndingForTheSystem(false);
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join(' ').toStdString();
    EXPECT_TRUE(Dialog.isNull() || !Dialog->isVisible());
    EXPECT_EQ(App->State(), lisQueued);
    EXPECT_EQ(InstallTaskCount(), 0);
    // Releases the worker after the checks.
    gate.Open->store(true);
}

// Before "Установить" the dialog tells what will be downloaded and how much room the games folder has.
TEST_F(InstallDialogs, SizeToDownloadAndFreeSpaceBeforeTheStart) {
    // 512 KiB plus 1024 KiB is 1.5 MiB, which the bar shows as "1,5 МБ" with a decimal comma.
    AddTask(ttComponent, [] {})->SetDownloadSize(512 * 1024);
    AddTask(ttApp, [] {})->SetDownloadSize(1024 * 1024);
    Open();
    EXPECT_FALSE(Dialog->Bar.txtSize->isHidden());
    EXPECT_TRUE(Dialog->Bar.txtSize->text().startsWith(
        QStringLiteral("Будет загружено: 1,5 МБ, свободно в папке игр: ")))
        << Dialog->Bar.txtSize->text().toStdString();
    EXPECT_EQ(Dialog->Bar.bInstall->text(), QStringLiteral("Установить"));
    delete Dialog.data();

    // An install that kept bytes of an earlier run goes on from them, and says so.
    InstallTasks().first()->SetKeptSize(4096);
    Open();
    EXPECT_EQ(Dialog->Bar.bInstall->text(), QStringLiteral("Продолжить"));
}

TEST_F(InstallDialogs, UpdatesRecordEachSuccessAndIgnoreSwitchedOffRows) {
    // The game is not queued here; only the update queue is used.
    App->SetState(lisNone);
    App->Version = QStringLiteral("1.0");
    Component->Version = QStringLiteral("0.70");
    // The game's update succeeds, the component's throws "gone".
    AddToUpdateTasks(TUpdateTask::Create(QStringLiteral("g"), QStringLiteral("Game"), QString(), ttApp, [] {}));
    AddToUpdateTasks(TUpdateTask::Create(QStringLiteral("dosbox"), QStringLiteral("DOSBox"), QString(),
                                         ttComponent, [] { throw Exception(QStringLiteral("gone")); }));
    Updates = new TfUpdates(nullptr);
    Updates->show();
    ASSERT_EQ(Updates->Rows.size(), 2);
    for (auto* row : Updates->Rows) {
        EXPECT_FALSE(row->panelControls->isHidden());
        // Every update row can be switched off.
        row->checkEnabled->setChecked(false);
    }
    // Every update switched off: nothing changes.
    Updates->Bar.bInstall->click();
    EXPECT_TRUE(Updates->Bar.bInstall->isEnabled());
    EXPECT_FALSE(Updates->Bar.panelInstall->isHidden());
    // With every row off, the click starts nothing and the bar stays ready.
    EXPECT_EQ(Updates->ActiveTasks, 0);

    for (auto* row : Updates->Rows)
        row->checkEnabled->setChecked(true);
    Updates->Bar.bInstall->click();
    ASSERT_TRUE(WaitFor([this] { return !Updates->Bar.panelClose->isHidden(); }));
    // The game gets 1.2 from its metadata; the component keeps 0.70 because its update failed.
    EXPECT_EQ(App->Version, QStringLiteral("1.2"));
    EXPECT_EQ(Component->Version, QStringLiteral("0.70"));
    EXPECT_EQ(Updates->Rows[1]->txtDesc->text(), QStringLiteral("gone"));
    Updates->Bar.bClose->click();
    EXPECT_EQ(UpdateTaskCount(), 0);
}

} // namespace

TEST_F(InstallDialogs, AScreenReaderNamesEveryRowsBarsAndSwitch) {
    TGate gate;
    AddTask(ttDep, gate.Proc(), QStringLiteral("runtime"));
    AddTask(ttApp, [] {}, QStringLiteral("Game"));
    Open();
    // The list of unnamed interactive widgets is joined into the failure message so a failure
    // names them.
    EXPECT_TRUE(a11y::UnnamedInteractive(Dialog).isEmpty()) << a11y::UnnamedInteractive(Dialog).join(u'\n').toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Dialog->Rows[0]->checkEnabled)->text(QAccessible::Name),
              QStringLiteral("Устанавливать: runtime"));
    Dialog->Bar.bInstall->click();
    // Either indicator means the dependency has started, the state in which the names are checked
    // again.
    ASSERT_TRUE(WaitFor([&] { return Dialog->Rows[0]->ActivityIndicator->isVisible() || Dialog->Rows[0]->Progress->isVisible(); }));
    EXPECT_TRUE(a11y::UnnamedInteractive(Dialog).isEmpty()) << a11y::UnnamedInteractive(Dialog).join(u'\n').toStdString();
    gate.Open->store(true);
    // Lets the run end before TearDown.
    ASSERT_TRUE(WaitFor([&] { return Done(); }));
}
