/*
 * Tests the main window TfMain against the in-process HTTP server that the MainWindow fixture
 * starts. The server answers the profile with a settable coin count. It serves app metadata by
 * key, with special keys for a missing game, a game that is not out yet, a slow game and a game
 * that is down for a while, and it accepts any POST under /api/. SetUp points the service at the
 * server and starts the library, watchers and launchers as a logged-in user. TearDown releases
 * blocked handlers, deletes the window, waits for background threads and shuts everything down.
 */
#include "App/CLIParameters.h"
#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#include "Forms/GamepadKeys.h"
#include "Forms/uFrameApp.h"
#include "Forms/uFrameCatalog.h"
#include "Forms/uFrameLibrary.h"
#include "Forms/uAppInstall.h"
#include "Forms/uLogin.h"
#include "Forms/uMain.h"
#include "Forms/uTrayMenu.h"
#include "Platform/Shell.h"
#include "Service/UriProtocol.h"
#include "Platform/UrlScheme.h"
#include "Service/AppLauncher.h"
#include "Service/AppsLibrary.h"
#include "Service/DirWatcher.h"
#include "Service/EventReporter/Outbox.h"
#include "Service/Meta/Providers.h"
#include "Service/AppLauncher/Sessions.h"
#include "Service/Install/Tasks.h"
#include "FormTestSupport.h"
#include "Service/Net/NetworkPool.h"
#include "TestSupport.h"
#include "AccessibilityWalk.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <SDL.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A main window against an in-process service that answers the profile with the coins the test sets.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts profile requests under FMutex so tests can wait for a given count. It reads
        // FCoins under the same lock, since SetCoins changes it from the test thread.
        FServer.Server().Get("/api/kiv/profile", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(FMutex);
            ++FProfileRequests;
            res.set_content(R"({"data":{"type":"kiv-user-info","attributes":{"coins":)" +
                                std::to_string(FCoins) + R"(,"name":"Bob"}}})",
                            "application/vnd.api+json");
        });
        // matches[1] is the key between /cdn/meta/apps/ and .json.
        FServer.Server().Get(R"(/cdn/meta/apps/(.*)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.matches[1] == "unknown-game") {
                res.status = 404;
                return;
            }
            if (req.matches[1] == "coming-game") {
                res.status = 403;
                return;
            }
            if (req.matches[1] == "slow-game") {
                // A service that takes the request and does not answer, until the test ends.
                std::unique_lock lock(FMutex);
                ++FSlowRequests;
                // Waits up to 20 seconds, or until TearDown sets FRelease, so the server thread is
                // not held past the test.
                FReleased.wait_for(lock, std::chrono::seconds(20), [this] { return FRelease; });
                res.status = 503;
                return;
            }
            if (req.matches[1] == "down-game") {
                // Every down-game request is counted. It fails with 503 until FDownGameBack is
                // set, then falls through to the normal metadata.
                ++FDownRequests;
                if (!FDownGameBack) {
                    res.status = 503;
                    return;
                }
            }
            // Every other key, and down-game once it is back, gets the same metadata. Its version
            // 1.2 is what the update test expects after applying the update.
            res.set_content(R"({"name":"Old game","version":"1.2","files":[]})", "application/json");
        });
        FServer.Server().Post(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        FServer.Start();
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
        // Update and browser-integration checks are off by default, and the tests that need them
        // switch them on.
        Core::UpdatesCore = Core::UpdatesApps = Core::UpdatesComponents = false;
        Core::CheckBrowserIntegration = false;
        // The real library path is kept for TearDown, and the games go to a fresh temporary
        // folder.
        FOldPath = Lib::GetPath();
        Lib::SetPath(MakeTempDir(QStringLiteral("games")));
        InitLibraries();
        InitWatchers();
        InitLaunchers();
        // Every test starts logged in as "stored" with a token, unless it clears the token itself.
        CurrentUser().SetName(QStringLiteral("stored"));
        CurrentUser().SetToken(QStringLiteral("tok"));
    }
    void TearDown() override {
        {
            // Wakes a slow-game handler that is still waiting, so the server can stop.
            std::lock_guard lock(FMutex);
            FRelease = true;
        }
        FReleased.notify_all();
        // Window may still be null if a test never made one; deleting null does nothing.
        delete Window;
        // Reports may still hand work to the main thread, so the loop keeps running while they end.
        WaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && NetworkPool().activeThreadCount() == 0; });
        // The services are shut down in the reverse order of their start in SetUp.
        ClearUpdateTasks();
        DoneLaunchers();
        DoneWatchers();
        DoneLibraries();
        Lib::SetPath(FOldPath);
        CurrentUser().SetToken(QString());
        CurrentUser().SetName(QString());
        // Moves the service URL off this fixture's server and reloads the paths to match.
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }
    void SetCoins(int Coins) {
        std::lock_guard lock(FMutex);
        FCoins = Coins;
    }
    int ProfileRequests() {
        std::lock_guard lock(FMutex);
        return FProfileRequests;
    }

    std::mutex FMutex;
    int FCoins = 0, FProfileRequests = 0;
    // FDownRequests and FDownGameBack are atomics because the down-game branch touches them
    // without FMutex.
    std::atomic<int> FDownRequests{0};
    int FSlowRequests = 0;
    bool FRelease = false;
    // Together with FRelease under FMutex, this lets TearDown wake the slow-game handler.
    std::condition_variable FReleased;
    std::atomic<bool> FDownGameBack{false};
    QString FOldPath;
    // Created by each test and deleted in TearDown.
    TfMain* Window = nullptr;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

TEST_F(MainWindow, LoggedInShowsStoredNameThenProfileAndCoins) {
    SetCoins(5);
    Window = new TfMain;
    // The stored name shows at once. The profile reply then replaces it with "Bob" and shows 5
    // coins, and the refresh timer runs while the user is logged in.
    EXPECT_EQ(Window->bUser->text(), QStringLiteral("stored"));
    EXPECT_EQ(Window->bUser->menu(), Window->popupUser);
    ASSERT_TRUE(WaitFor([this] { return Window->bUser->text() == QStringLiteral("Bob"); }));
    EXPECT_EQ(Window->txtCoins->text(), QStringLiteral("5"));
    EXPECT_FALSE(Window->panelCoins->isHidden());
    EXPECT_TRUE(Window->timerRefresh->isActive());
    EXPECT_EQ(Window->mnuAbout->text(), QStringLiteral("О «Tarveno!»..."));
    EXPECT_FALSE(Window->mnuProfile->isEnabled());

    // A tick with no coins left hides the indicator.
    SetCoins(0);
    // Calls the refresh slot directly instead of waiting for the timer. Zero coins still update
    // the label, but the panel is hidden.
    Window->timerRefreshTimer();
    ASSERT_TRUE(WaitFor([this] { return Window->txtCoins->text() == QStringLiteral("0"); }));
    EXPECT_TRUE(Window->panelCoins->isHidden());
}

TEST_F(MainWindow, TokenChangesSwitchTheUserButton) {
    Window = new TfMain;
    // Waits for the first profile request, so a later count of 2 means the refresh below.
    ASSERT_TRUE(WaitFor([this] { return ProfileRequests() == 1; }));
    // Clearing the token logs out at once: the button offers to connect and loses its menu.
    CurrentUser().SetToken(QString());
    EXPECT_FALSE(Window->LoggedIn());
    EXPECT_EQ(Window->bUser->text(), QStringLiteral("Подключиться"));
    EXPECT_EQ(Window->bUser->menu(), nullptr);
    // After a logout the next refresh switches the timer off for good.
    Window->timerRefreshTimer();
    ASSERT_TRUE(WaitFor([this] { return ProfileRequests() == 2; }));
    // Waits for the reply's thread to finish, then processes the queued events, so the reply has
    // been handled before the timer is checked.
    ASSERT_TRUE(WaitFor([] { return NetworkPool().activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Window->timerRefresh->isActive());
    // A change of the name alone changes nothing.
    CurrentUser().SetName(QStringLiteral("other"));
    EXPECT_FALSE(Window->LoggedIn());
}

// Reports that wait for the service are counted on the user button, and the count goes when they are sent.
TEST_F(MainWindow, UserButtonCountsTheReportsThatWait) {
    Window = new TfMain;
    // The outbox entry is hidden while no report waits.
    EXPECT_FALSE(Window->mnuOutbox->isVisible());
    // A service on another address, gone: what is meant for it waits.
    const QString gone = QStringLiteral("http://127.0.0.1:9/api/kiv/public/event/app");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(KeepReport(TReportKind::Score, gone, QStringLiteral("{}")));
    // The three undeliverable reports stay in the outbox. Once the threads are idle, the menu
    // entry and the button tooltip both show 3.
    ASSERT_TRUE(WaitFor([this] { return Window->mnuOutbox->isVisible(); }));
    ASSERT_TRUE(WaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && NetworkPool().activeThreadCount() == 0; }));
    EXPECT_EQ(Window->mnuOutbox->text(), QStringLiteral("Ожидают отправки: 3"));
    EXPECT_EQ(Window->bUser->toolTip(), QStringLiteral("Ожидают отправки: 3"));
    EXPECT_TRUE(Window->popupUser->actions().contains(Window->mnuOutbox));
    // Removing every record and flushing empties the outbox. That hides the entry and clears the
    // tooltip.
    for (const auto& r : Outbox()->All())
        Outbox()->Remove(r.Id);
    FlushOutbox();
    ASSERT_TRUE(WaitFor([this] { return !Window->mnuOutbox->isVisible(); }));
    EXPECT_EQ(Window->bUser->toolTip(), QString());
}

TEST_F(MainWindow, LinksLaunchInstalledGamesAndAskToInstallOthers) {
    // An installed game whose ini names play.sh, an owner-executable script, so a run link has
    // something to start.
    auto own = std::make_unique<TAppLibraryItem>();
    own->PublicKey = QStringLiteral("own");
    own->Name = QStringLiteral("Own");
    own->Path = MakeTempDir(QStringLiteral("own"));
    WriteFile(own->Path + QStringLiteral("own.ini"), "[Launcher]\nCmd=play.sh\n");
    WriteFile(own->Path + QStringLiteral("play.sh"), "#!/bin/sh\n");
    QFile::setPermissions(own->Path + QStringLiteral("play.sh"), QFile::ReadOwner | QFile::ExeOwner);
    own->SetState(lisInstalled);
    AppsLibrary().Add(std::move(own));
    // Metadata for "newgame" is written under its local file name before the window starts.
    WriteFile(TAppMetaProvider().GetLocalFileName(QStringLiteral("newgame")), R"({"name":"New game"})");

    Window = new TfMain;
    ASSERT_NE(Window->FrameLibrary->FindAppFrame(QStringLiteral("own")), nullptr);
    QStringList started;
    // Records the file name of each Start the shell is asked for.
    TScopedShellHook hook([&](const TShellCall& call) {
        if (call.Kind == TShellCall::TKind::Start)
            started << QFileInfo(call.File).fileName();
        return true;
    });
    // Tiles owned directly by the window rather than by a frame. The test expects them to appear
    // only for games that run links queue.
    const auto hiddenTiles = [this] { return Window->findChildren<TFrameApp*>(Qt::FindDirectChildrenOnly); };

    // Neither "install/own" nor the capitalised "Run/own" starts the game; only "run/own" does.
    Window->ExecuteUriCommand(QStringLiteral("install/own"));
    Window->ExecuteUriCommand(QStringLiteral("Run/own"));
    EXPECT_TRUE(started.isEmpty());
    // Keys that could not name a game folder ask for nothing: no tile, no library entry, no error.
    for (const QString& bad : {QStringLiteral("run/../../etc"), QStringLiteral("run/.."), QStringLiteral("run/a\\b")}) {
        EXPECT_NO_THROW(Window->ExecuteUriCommand(bad)) << bad.toStdString();
        // The key taken from a bad link must not have been added to the library.
        EXPECT_EQ(AppsLibrary().FindItemByKey(GetUriCommandKey(bad)), nullptr) << bad.toStdString();
    }
    EXPECT_TRUE(hiddenTiles().isEmpty());
    Window->ExecuteUriCommand(QStringLiteral("run/own"));
    EXPECT_EQ(started, QStringList{QStringLiteral("play.sh")});

    // An uninstalled game from a run link is queued, not started.
    Window->ExecuteUriCommand(QStringLiteral("run/newgame"));
    TAppLibraryItem* item = AppsLibrary().FindItemByKey(QStringLiteral("newgame"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->State(), lisQueued);
    Window->ExecuteUriCommand(QStringLiteral("run/newgame"));
    // A second run link adds a second hidden tile with a different object name, but the game is
    // still queued once.
    const auto tiles = hiddenTiles();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_NE(tiles[0]->objectName(), tiles[1]->objectName());
    EXPECT_FALSE(tiles[0]->isVisibleTo(Window));
    EXPECT_EQ(AppsLibrary().FindItemsByState({lisQueued}).size(), 1);
}

TEST_F(MainWindow, AStartLinkToAnUnknownGameShowsTheWindowFirstAndTheErrorAfter) {
    // The link arrives as the program's argument. TForget clears the parameters however the test
    // ends.
    char program[] = "tarvenox", link[] = "tarvenox://run/unknown-game/";
    char* argv[] = {program, link};
    InitCLIParameters(2, argv);
    struct TForget {
        ~TForget() { DoneCLIParameters(); }
    } forget;
    TInstalledHandler handler;
    TMessageLog log;
    bool shownAtError = false, queueAtError = false;
    // Records, at the moment the error appears, whether the window was visible and the queue timer
    // active.
    log.OnMessage = [&](const TMessageRecord&) {
        shownAtError = Window != nullptr && Window->isVisible();
        queueAtError = Window != nullptr && Window->timerQueue->isActive();
    };
    Window = new TfMain;
    // No error may come while the window is being constructed, before it can be shown.
    EXPECT_TRUE(log.Records.empty()) << "the error came before the window";
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return !log.Records.empty(); }));
    EXPECT_EQ(log.Records[0].Title, QStringLiteral("Ошибка"));
    EXPECT_FALSE(log.Records[0].Details.isEmpty());
    EXPECT_TRUE(shownAtError);
    EXPECT_TRUE(queueAtError);
    // The trailing slash of the link is dropped from the stored command.
    EXPECT_EQ(Window->UriCommand, QStringLiteral("run/unknown-game"));
    EXPECT_EQ(AppsLibrary().FindItemByKey(QStringLiteral("unknown-game")), nullptr);
}

// The web catalog links coming games too: the user is told they are not out yet, not shown an error.
TEST_F(MainWindow, ALinkToAComingGameSaysItIsNotOutYet) {
    Window = new TfMain;
    TMessageLog log;
    // A 403 for the metadata is reported as information, and nothing is added to the library.
    Window->ExecuteUriCommand(QStringLiteral("run/coming-game"));
    ASSERT_EQ(log.Records.size(), 1u);
    EXPECT_EQ(log.Records[0].Kind, TMsgDlgType::mtInformation);
    EXPECT_EQ(log.Records[0].Text, QStringLiteral("Игра пока недоступна"));
    EXPECT_EQ(AppsLibrary().FindItemByKey(QStringLiteral("coming-game")), nullptr);
}

// A link to a game that is not installed waits for its details in a box that says so and can be left;
// the window's loop goes on meanwhile, and leaving adds nothing to the library.
TEST_F(MainWindow, ALinkWaitsForTheServiceInABoxThatCanBeCancelled) {
    Window = new TfMain;
    Window->show();
    QString shown;
    bool barRuns = false;
    QTimer watch; // runs only while the loop goes on during the wait
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Acts only when the wait box is the visible modal widget and the slow handler has
        // received the request. It then records the label, checks that the bar is in busy mode
        // (maximum 0), and clicks Cancel.
        auto* box = QApplication::activeModalWidget();
        if (box == nullptr || box->objectName() != QStringLiteral("fWaitBox") || !box->isVisible())
            return;
        {
            std::lock_guard lock(FMutex);
            if (FSlowRequests == 0)
                return; // not yet at the service
        }
        shown = box->findChild<QLabel*>(QStringLiteral("txtWaiting"))->text();
        barRuns = box->findChild<QProgressBar*>(QStringLiteral("barWaiting"))->maximum() == 0;
        box->findChild<QPushButton*>(QStringLiteral("bCancel"))->click();
    });
    watch.start(5);
    // Cancel makes ExecuteUriCommand throw EAbort.
    EXPECT_THROW(Window->ExecuteUriCommand(QStringLiteral("run/slow-game")), EAbort);
    watch.stop();
    EXPECT_EQ(shown, QStringLiteral("Получение сведений об игре с сервера…"));
    EXPECT_TRUE(barRuns);
    EXPECT_EQ(AppsLibrary().FindItemByKey(QStringLiteral("slow-game")), nullptr);
    // The box is gone once the call returns.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A queued game whose details the service does not give is tried again after a growing pause, and the
// user is told once, in the install window; closing that window ends the retries.
TEST_F(MainWindow, AQueuedGameWithoutDetailsIsRetriedLessOftenAndToldOnce) {
    auto down = std::make_unique<TAppLibraryItem>();
    down->PublicKey = QStringLiteral("down-game");
    down->Name = QStringLiteral("Down");
    // The game's folder under the temporary games path.
    down->Path = Lib::GetAppDir(down->PublicKey);
    down->SetState(lisQueued);
    TAppLibraryItem* item = down.get();
    AppsLibrary().Add(std::move(down));
    Window = new TfMain;
    // Collects the visible install windows, which serve as the notices this test counts.
    const auto notices = [this] {
        QList<TfAppInstall*> open;
        for (TfAppInstall* d : Window->findChildren<TfAppInstall*>())
            if (d->isVisible())
                open << d;
        return open;
    };

    qint64 lastPause = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // An expired deadline lets this call try the queue now.
        Window->QueueRetry = QDeadlineTimer(0);
        Window->ProcessInstallQueue();
        // Waits for this attempt's request and for the new pause the window sets after it.
        ASSERT_TRUE(WaitFor([&] { return FDownRequests.load() == attempt && Window->QueueRetry.remainingTime() > 0; }));
        const qint64 pause = Window->QueueRetry.remainingTime();
        // Each pause exceeds the previous one by more than 4000 ms. Since lastPause starts at 0,
        // the first pause must already be over 4000 ms.
        EXPECT_GT(pause, lastPause + 4000) << "each pause is longer";
        lastPause = pause;
        Window->ProcessInstallQueue(); // the next tick: still within the pause
        QCoreApplication::processEvents();
        // After the extra tick there is still exactly one notice, showing that the game waits for
        // its details, with the install button disabled.
        ASSERT_EQ(notices().size(), 1) << "told once";
        ASSERT_TRUE(notices()[0]->WaitsForMeta());
        EXPECT_TRUE(notices()[0]->txtNotice->text().contains(QStringLiteral("сведения об игре «Down»")));
        EXPECT_FALSE(notices()[0]->Bar.bInstall->isEnabled());
    }
    EXPECT_EQ(FDownRequests.load(), 3);

    // Closing the notice takes the game out of the queue, and the retries end.
    notices()[0]->close();
    // The game returns to lisNone, and the saved apps.json no longer marks anything as queued.
    EXPECT_EQ(item->State(), lisNone);
    EXPECT_FALSE(ReadFile(Lib::GetPath() + QStringLiteral("apps.json")).contains("queued"));
    // Even with the deadline expired, no new request follows.
    Window->QueueRetry = QDeadlineTimer(0);
    Window->ProcessInstallQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(FDownRequests.load(), 3);

    // Asked for again, it is told again; once the service is back the full window takes the notice's place.
    item->SetState(lisQueued);
    // The deadline expired above lets this call ask the service at once.
    Window->ProcessInstallQueue();
    ASSERT_TRUE(WaitFor([&] { return notices().size() == 1 && notices()[0]->WaitsForMeta(); }));
    // Once the service is back, the notice becomes the full install window with one row, and the
    // game stays queued.
    FDownGameBack = true;
    Window->QueueRetry = QDeadlineTimer(0);
    Window->ProcessInstallQueue();
    ASSERT_TRUE(WaitFor([&] { return notices().size() == 1 && !notices()[0]->WaitsForMeta(); }));
    EXPECT_EQ(notices()[0]->Rows.size(), 1);
    EXPECT_EQ(item->State(), lisQueued);
    notices()[0]->close();
    // Closing that window leaves no install task.
    EXPECT_EQ(InstallTaskCount(), 0);
}

TEST_F(MainWindow, WithoutTokenTheLoginWindowOpensRightAfterStart) {
    // Without a token the button offers to connect, and the login dialog opens on its own after
    // show.
    CurrentUser().SetToken(QString());
    Window = new TfMain;
    Window->show();
    EXPECT_EQ(Window->bUser->text(), QStringLiteral("Подключиться"));
    // The login window is modal: it is found and closed from inside its own event loop.
    QString seen;
    QTimer poll;
    // Runs inside the login dialog's modal loop; it records the dialog's title and rejects it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* login = qobject_cast<TfLogin*>(QApplication::activeModalWidget())) {
            seen = login->windowTitle();
            login->reject();
        }
    });
    poll.start(10);
    EXPECT_TRUE(WaitFor([&] { return !seen.isEmpty(); }, 5000));
    EXPECT_EQ(seen, QStringLiteral("Авторизация"));
    EXPECT_FALSE(Window->LoggedIn());
}

TEST_F(MainWindow, OnTheFirstStartTheBrowserQuestionWaitsForTheLoginWindow) {
    // Counts how often the browser question is shown, and whether a login dialog was the modal
    // widget at that moment.
    struct TPrompt : IBrowserIntegrationPrompt {
        int Shown = 0;
        bool OverLogin = false;
        void ShowModal(QObject*) override {
            ++Shown;
            OverLogin = OverLogin || qobject_cast<TfLogin*>(QApplication::activeModalWidget()) != nullptr;
        }
    };
    auto owned = std::make_unique<TPrompt>();
    TPrompt* prompt = owned.get();
    RegisterBrowserIntegrationPrompt(std::move(owned));
    // Both scheme files are removed before the window starts.
    QFile::remove(UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)));
    QFile::remove(UrlSchemeDefaultsFileName());
    Core::CheckBrowserIntegration = true;
    CurrentUser().SetToken(QString());
    Window = new TfMain;
    Window->show();
    // The login stays open until the question has come and been held back.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* login = qobject_cast<TfLogin*>(QApplication::activeModalWidget());
        // The login is rejected only after the window reports that the question is held back for
        // it. The question then has to come after the login closes, so it is shown exactly once
        // and never over the login.
        if (login && Window->BrowserQuestionWaitsForLogin())
            login->reject();
    });
    poll.start(10);
    ASSERT_TRUE(WaitFor([&] { return prompt->Shown > 0; }, 5000));
    EXPECT_EQ(prompt->Shown, 1);
    EXPECT_FALSE(prompt->OverLogin);
    Core::CheckBrowserIntegration = false;
    // The check switch and the registered prompt are reset so that later tests do not meet them.
    RegisterBrowserIntegrationPrompt(nullptr);
}

TEST_F(MainWindow, UpdatesBarCountsTasksAndNotNowDiscardsThem) {
    Window = new TfMain;
    // With no tasks the panel stays hidden.
    Window->ShowUpdatesPanel();
    EXPECT_TRUE(Window->panelUpdates->isHidden());
    for (int i = 0; i < 3; ++i)
        AddToUpdateTasks(TUpdateTask::Create(QString::number(i), QStringLiteral("g"), QString(), ttApp, [] {}));
    Window->ShowUpdatesPanel();
    EXPECT_FALSE(Window->panelUpdates->isHidden());
    // Three tasks show a count of 3 with a bold button.
    EXPECT_EQ(Window->txtUpdates->text(), QStringLiteral("Доступны обновления: 3"));
    EXPECT_TRUE(Window->bShowUpdates->font().bold());
    // The cancel button hides the panel and discards all the tasks.
    Window->bCancelUpdates->click();
    EXPECT_TRUE(Window->panelUpdates->isHidden());
    EXPECT_EQ(UpdateTaskCount(), 0);
}

TEST_F(MainWindow, UpdateFoundAtStartIsAnnouncedAndApplied) {
    auto old = std::make_unique<TAppLibraryItem>();
    old->PublicKey = QStringLiteral("old");
    old->Path = MakeTempDir(QStringLiteral("old"));
    old->Version = QStringLiteral("1.0");
    old->SetState(lisInstalled);
    TAppLibraryItem* item = old.get();
    AppsLibrary().Add(std::move(old));
    // With app updates on, the version 1.0 item meets the server's 1.2, and the panel announces
    // one update.
    Core::UpdatesApps = true;
    Window = new TfMain;
    ASSERT_TRUE(WaitFor([this] { return !Window->panelUpdates->isHidden(); }));
    EXPECT_EQ(Window->txtUpdates->text(), QStringLiteral("Доступны обновления: 1"));

    // Opening the updates hides the panel and shows a TfUpdates with one row.
    Window->bShowUpdates->click();
    EXPECT_TRUE(Window->panelUpdates->isHidden());
    auto* updates = Window->findChild<TfUpdates*>();
    ASSERT_NE(updates, nullptr);
    ASSERT_EQ(updates->Rows.size(), 1);
    updates->Bar.bInstall->click();
    // The test waits for panelClose to show before checking the installed version.
    ASSERT_TRUE(WaitFor([&] { return !updates->Bar.panelClose->isHidden(); }));
    EXPECT_EQ(item->Version, QStringLiteral("1.2"));
    updates->Bar.bClose->click();
    EXPECT_EQ(UpdateTaskCount(), 0);
}

TEST_F(MainWindow, RestartStartsItselfWithSelfRestartAndCloses) {
    Window = new TfMain;
    Window->show();
    QList<TShellCall> calls;
    TScopedShellHook hook([&](const TShellCall& call) {
        calls << call;
        return true;
    });
    // The restart asks the shell for exactly one Start of the program's own file with
    // "self-restart", and the window hides.
    Window->RestartSelf();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].Kind, TShellCall::TKind::Start);
    EXPECT_EQ(calls[0].File, QCoreApplication::applicationFilePath());
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("self-restart"));
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(MainWindow, TrayMenuAndClosingToTheTray) {
    // IsTrayAvailable is replaced so the test decides whether a tray exists; it is restored at the
    // end.
    const std::function<bool()> realTray = IsTrayAvailable;
    bool trayShown = true;
    IsTrayAvailable = [&] { return trayShown; };
    Window = new TfMain;
    Window->show();
    ASSERT_TRUE(Window->TrayIcon->isVisible()) << "the icon is there from the start";
    const auto texts = [this] {
        // The menu is rebuilt before each read, so it reflects the current running sessions.
        Window->TrayMenu->Rebuild();
        QStringList result;
        for (QAction* action : Window->TrayMenu->actions())
            result << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return result;
    };
    EXPECT_EQ(texts(), (QStringList{"Открыть Tarveno!", "-", "Выход"}));
    // A prepared session adds a running-game entry between Open and the separator, and unpreparing
    // it removes the entry.
    RunningGameSessions().Prepare(QStringLiteral("demo-arcade"), QStringLiteral("Demo Arcade"));
    EXPECT_EQ(texts(), (QStringList{"Открыть Tarveno!", "Запущена: Demo Arcade", "-", "Выход"}));
    RunningGameSessions().Unprepare(QStringLiteral("demo-arcade"));
    EXPECT_EQ(texts(), (QStringList{"Открыть Tarveno!", "-", "Выход"}));

    // Switched on, a close hides the window, and the tray brings it back.
    Core::MinimizeToTray = true;
    // With the switch on, close returns false and hides the window. Quitting on the last closed
    // window stays off until the window is opened again.
    EXPECT_FALSE(Window->close());
    EXPECT_TRUE(Window->isHidden());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    Window->TrayMenu->mnuTrayOpen->trigger();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    // No tray on this desktop: closing ends the program as before.
    trayShown = false;
    // Without a tray, close returns true even with the switch on.
    EXPECT_TRUE(Window->close());
    trayShown = true;
    Window->show();
    // "Выход" ends it even with the switch on.
    Window->TrayMenu->mnuTrayExit->trigger();
    EXPECT_FALSE(Window->isVisible());
    Core::MinimizeToTray = false;
    IsTrayAvailable = realTray;
}

TEST_F(MainWindow, CoinsOpenTheFreeKeysPage) {
    Window = new TfMain;
    QStringList opened;
    TScopedShellHook hook([&](const TShellCall& call) {
        opened << call.File;
        return true;
    });
    // A left-button release on the coin label opens the free keys page.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window->txtCoins, &click);
    EXPECT_EQ(opened, QStringList{FreeKeysPageUrl()});
    // From the keyboard as well: the indicator takes the focus and opens on Return or Space.
    EXPECT_EQ(Window->panelCoins->focusPolicy(), Qt::StrongFocus);
    // Return, keypad Enter and Space each open the page once.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        opened.clear();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(Window->panelCoins, &press);
        EXPECT_EQ(opened, QStringList{FreeKeysPageUrl()}) << key;
    }
}

TEST_F(MainWindow, AScreenReaderFindsANameOnEveryControl) {
    SetCoins(5);
    // An installed game with a name gives the library a tile whose name a reader must find.
    TAppsLibrary& library = AppsLibrary();
    auto game = std::make_unique<TAppLibraryItem>();
    game->PublicKey = QStringLiteral("named");
    game->Name = QStringLiteral("Игра с именем");
    game->Path = Lib::GetAppDir(QStringLiteral("named"));
    QDir().mkpath(game->Path);
    WriteFile(game->Path + QStringLiteral("named.ini"), "[Launcher]\nCmd=run.sh\n");
    game->SetState(lisInstalled);
    library.Add(std::move(game));
    Window = new TfMain;
    Window->show();
    ASSERT_TRUE(WaitFor([this] { return Window->bUser->text() == QStringLiteral("Bob"); }));
    // The catalog cannot be had here: the list says so and offers "Повторить", which a reader must reach.
    Window->PageControl->setCurrentWidget(Window->tabCatalog);
    ASSERT_TRUE(WaitFor([this] { return Window->FrameCatalog && Window->FrameCatalog->Loaded(); }));
    const QStringList catalog = a11y::Names(QAccessible::queryAccessibleInterface(Window->FrameCatalog));
    EXPECT_TRUE(catalog.contains(QStringLiteral("Повторить"))) << catalog.join(u'|').toStdString();
    // On each page no interactive control may lack an accessible name, and any control without one
    // is printed on failure.
    for (QWidget* page : {Window->tabLibrary, Window->tabCatalog}) {
        Window->PageControl->setCurrentWidget(page);
        QCoreApplication::processEvents();
        EXPECT_TRUE(a11y::UnnamedInteractive(Window).isEmpty()) << a11y::UnnamedInteractive(Window).join(u'\n').toStdString();
    }
    const QStringList names = a11y::Names(QAccessible::queryAccessibleInterface(Window));
    // The names the window must expose: the menu, the profile name, the coins link, both tabs and
    // the game tile.
    for (const char* name : {"Меню", "Bob", "Бесплатные ключи", "Мои игры", "Поиск игр", "Игра с именем"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;

    AddToUpdateTasks(TUpdateTask::Create(QStringLiteral("u"), QStringLiteral("g"), QString(), ttApp, [] {}));
    Window->ShowUpdatesPanel();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Window->panelUpdates)->text(QAccessible::Name),
              QStringLiteral("Доступны обновления: 1"));
    // An alert, which a screen reader announces as it appears.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Window->panelUpdates)->role(), QAccessible::AlertMessage);
}

} // namespace

TEST_F(MainWindow, ControllerStartOpensTheMenuAndShouldersTurnThePages) {
    Window = new TfMain;
    // Press sends one controller button to the window's navigation.
    TGamepadKeys* keys = StartGamepadNavigation(*Window);
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == Window; }));

    // Start opens the help menu, and Back closes it without closing the window.
    keys->Press(TGamepadButton::Start);
    ASSERT_TRUE(WaitFor([this] { return Window->popupHelp->isVisible(); }));
    keys->Press(TGamepadButton::Back);
    EXPECT_FALSE(Window->popupHelp->isVisible());
    EXPECT_TRUE(Window->isVisible());

    // Round the end both ways, passing a page that is hidden.
    const int extra = Window->PageControl->addTab(new QWidget, QStringLiteral("СКРЫТАЯ"));
    Window->PageControl->setTabVisible(extra, false);
    // From the library, NextPage and PreviousPage wrap past the last and the first page, and they
    // skip the hidden extra tab.
    ASSERT_EQ(Window->PageControl->currentWidget(), Window->tabLibrary);
    const struct {
        TGamepadButton Button;
        QWidget* Page;
    } steps[] = {
        {TGamepadButton::NextPage, Window->tabCatalog},
        {TGamepadButton::NextPage, Window->tabLibrary},
        {TGamepadButton::PreviousPage, Window->tabCatalog},
        {TGamepadButton::PreviousPage, Window->tabLibrary},
    };
    for (const auto& step : steps) {
        keys->Press(step.Button);
        EXPECT_EQ(Window->PageControl->currentWidget(), step.Page);
    }
}

TEST_F(MainWindow, ControllersAreOpenOnlyWhileTheLauncherIsActive) {
    // SDL is told not to install its signal handlers in the test process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Ready before the gamepad's thread starts: SDL's initialisation must not run on two threads at once.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // A virtual joystick typed as a game controller, with every standard axis and button, lets SDL
    // see a controller without hardware.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    const SDL_JoystickID id = SDL_JoystickInstanceID(stick);

    Window = new TfMain;
    StartGamepadNavigation(*Window);
    const auto* pad = Window->findChild<TGamepad*>();
    ASSERT_NE(pad, nullptr);
    Window->show();
    Window->activateWindow();
    // Once the window is active, the gamepad opens the one controller.
    ASSERT_TRUE(WaitFor([&] { return pad->OpenControllers() == 1; }));

    // The controller's Start reaches the window.
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
    EXPECT_TRUE(WaitFor([this] { return Window->popupHelp->isVisible(); }));
    // The button is released and the menu closed before the next step.
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, SDL_RELEASED);
    Window->popupHelp->close();

    // A game takes the activation (reported as the desktop's platforms do; the offscreen one never
    // deactivates): the controller is the game's alone until the launcher is active again.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(WaitFor([&] { return pad->OpenControllers() == 0; }));
    // The controller must be closed in SDL too, not only dropped from the count.
    EXPECT_TRUE(WaitFor([&] { return SDL_GameControllerFromInstanceID(id) == nullptr; }));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(WaitFor([&] { return pad->OpenControllers() == 1; }));

    // Closes and detaches the joystick and quits the subsystem, undoing the setup.
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
