/*
 * Builds the launcher's main window: a library tab, a catalog tab, a corner holding the coins, the
 * menu and the user button, an updates bar and a tray icon. Construction registers global hooks
 * (the dialog owner, the tile hooks, a user-change subscriber, the outbox listener and the URI
 * handler), and the destructor undoes them. Network work runs through StartNetworkWork and comes
 * back through QueueOnMainThread behind a QPointer, so a destroyed window ignores late results.
 * timerQueue polls the install queue every 5 s and prepares at most one install at a time, with
 * growing retry delays; timerRefresh reloads the profile.
 */
#include "Forms/uMain.h"

#include "App/CLIParameters.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#include "Service/EventReporter/Outbox.h"
#include "Platform/Installation.h"
#include "Platform/Shell.h"
#include "Forms/uAbout.h"
#include "Forms/uAchievementNotification.h"
#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uAppInstall.h"
#include "Forms/uCatalogPage.h"
#include "Forms/uFrameApp.h"
#include "Forms/uFrameCatalog.h"
#include "Forms/uFrameLibrary.h"
#include "Forms/uInfo.h"
#include "Forms/Localization.h"
#include "Forms/uLibManagerForm.h"
#include "Forms/uScoreboard.h"
#include "Forms/uSettings.h"
#include "Forms/uTrayMenu.h"
#include "Forms/uLogin.h"
#include "Service/AppLauncher.h"
#include "Service/AppsLibrary.h"
#include "Service/Install/AppManager.h"
#include "Service/Install/Tasks.h"
#include "Service/Updater.h"
#include "Service/Updates/Checker.h"
#include "Service/UriProtocol.h"
#include "Service/EventReporter.h"
#include "Service/IPC/Pipe.h"
#include "Service/Meta/Providers.h"
#include "Service/Net/HttpExceptions.h"
#include "Service/Net/NetworkPool.h"
#include "Service/Users/OwnProfileProvider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent>
#include <QScopeGuard>

#include <utility>

namespace {

// Set by the TfMain constructor and returned by MainWindow; the destructor clears it only while it
// still points to that window.
TfMain* gMainWindow = nullptr;
// The caption bUser shows while nobody is logged in.
QString DefaultUserButtonCaption;

// Set on a widget that a screen reader should announce as an alert when it appears.
const char* const AlertProperty = "accessibleAlert";

// Qt asks the factory for every object's accessible interface; only widgets with AlertProperty set
// get the alert role, and nullptr leaves all others to the default factories.
QAccessibleInterface* AlertFactory(const QString&, QObject* Object) {
    if (Object->isWidgetType() && Object->property(AlertProperty).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(Object), QAccessible::AlertMessage);
    return nullptr;
}

void InstallAlertAccessibility() {
    // The function-local static is initialised once per process, so repeated calls install the
    // factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(AlertFactory);
        return true;
    }();
    (void)installed;
}

// One-shot timer owned by the window; freed after its tick.
void StartOneShot(QObject* Owner, int Msec, std::function<void()> Tick) {
    // Parented to Owner, so a timer that never fires is still freed with the window.
    auto* timer = new QTimer(Owner);
    timer->setSingleShot(true);
    timer->setInterval(Msec);
    QObject::connect(timer, &QTimer::timeout, Owner, Guarded(Owner, [timer, Tick = std::move(Tick)] {
        // Queued before Tick runs, so the timer is released even when Tick throws.
        timer->deleteLater();
        Tick();
    }));
    timer->start();
}

// Milliseconds since the system started, like the tick count a hidden tile's name carries.
qint64 TickCount() {
    // msecsSinceReference counts from the clock's reference point, not from start(), so successive
    // calls keep growing and tile names differ.
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

} // namespace

TfMain* MainWindow() {
    return gMainWindow;
}

TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    // Set before anything else, so code run during construction can already reach the window
    // through MainWindow.
    gMainWindow = this;
    SetDialogOwner(this);
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("Tarveno!"));
    // Every window of the launcher (boxes, launch options, pickers) carries its icon, not a generic one.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tarvenox.png")));
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    resize(1024, 700); // the size to return to from the maximised start

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("panelMain"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);

    PageControl = new QTabWidget(central);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setAccessibleName(QStringLiteral("Разделы"));
    PageControl->setDocumentMode(true);
    PageControl->tabBar()->setExpanding(false);
    tabLibrary = new QWidget(PageControl);
    tabLibrary->setObjectName(QStringLiteral("tabLibrary"));
    tabCatalog = new QWidget(PageControl);
    tabCatalog->setObjectName(QStringLiteral("tabCatalog"));
    // Both pages get margin-free layouts so the frames added later fill them; the catalog page
    // stays empty until PageControlChanging.
    for (QWidget* page : {tabLibrary, tabCatalog}) {
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
    }
    PageControl->addTab(tabLibrary, QStringLiteral("МОИ ИГРЫ"));
    PageControl->addTab(tabCatalog, QStringLiteral("КАТАЛОГ"));
    PageControl->setCurrentWidget(tabLibrary);
    centralLayout->addWidget(PageControl, 1);
    // The library frame is built at once, while the catalog frame waits for the first page change.
    FrameLibrary = new TFrameLibrary(tabLibrary);
    tabLibrary->layout()->addWidget(FrameLibrary);

    // The user button, the menu button and the coins sit at the right of the tab row.
    auto* corner = new QWidget(PageControl);
    corner->setObjectName(QStringLiteral("panelTopRight"));
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 2, 6, 2);
    cornerLayout->setSpacing(6);

    panelCoins = new QFrame(corner);
    panelCoins->setObjectName(QStringLiteral("panelCoins"));
    panelCoins->setCursor(Qt::PointingHandCursor);
    panelCoins->setToolTip(QStringLiteral("Бесплатные ключи"));
    // Reachable by Tab and opened with Return or Space, as the mouse opens it.
    panelCoins->setFocusPolicy(Qt::StrongFocus);
    panelCoins->setAccessibleName(QStringLiteral("Бесплатные ключи"));
    auto* coinsLayout = new QHBoxLayout(panelCoins);
    coinsLayout->setContentsMargins(6, 0, 6, 0);
    coinsLayout->setSpacing(4);
    txtCoins = new QLabel(QStringLiteral("0"), panelCoins);
    txtCoins->setObjectName(QStringLiteral("txtCoins"));
    imageCoins = new QLabel(panelCoins);
    imageCoins->setObjectName(QStringLiteral("imageCoins"));
    // Scaled for the screen's pixel ratio, so the coin stays sharp at 200 %.
    const qreal ratio = devicePixelRatioF();
    // At ratio 2 the pixmap is 32 by 32 pixels and, with the ratio set on it, is drawn 16 by 16
    // logical pixels.
    QPixmap coin = QPixmap(QStringLiteral(":/images/coin.png"))
                       .scaled(QSize(16, 16) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    coin.setDevicePixelRatio(ratio);
    imageCoins->setPixmap(coin);
    coinsLayout->addWidget(txtCoins);
    coinsLayout->addWidget(imageCoins);
    // The filter sits on the panel and on both children, so a click on the number or on the image
    // counts as a click on the coins.
    for (QWidget* w : {static_cast<QWidget*>(panelCoins), static_cast<QWidget*>(txtCoins),
                       static_cast<QWidget*>(imageCoins)})
        w->installEventFilter(this);
    // Hidden until ApplyProfile sees a positive coin count.
    panelCoins->hide();

    popupHelp = new QMenu(this);
    popupHelp->setObjectName(QStringLiteral("popupHelp"));
    mnuSettings = popupHelp->addAction(QStringLiteral("Настройки..."));
    mnuSettings->setObjectName(QStringLiteral("mnuSettings"));
    mnuFolderSettings = popupHelp->addAction(QStringLiteral("Управление папками..."));
    mnuFolderSettings->setObjectName(QStringLiteral("mnuFolderSettings"));
    N1 = popupHelp->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    // The "%s" is replaced with the window title later in the constructor.
    mnuAbout = popupHelp->addAction(QStringLiteral("О «%s»..."));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));

    bHelp = new QToolButton(corner);
    bHelp->setObjectName(QStringLiteral("bHelp"));
    bHelp->setText(QStringLiteral("☰"));
    bHelp->setAccessibleName(QStringLiteral("Меню"));
    bHelp->setMenu(popupHelp);
    bHelp->setPopupMode(QToolButton::MenuButtonPopup);

    popupUser = new QMenu(this);
    popupUser->setObjectName(QStringLiteral("popupUser"));
    mnuProfile = popupUser->addAction(QStringLiteral("Profile..."));
    mnuProfile->setObjectName(QStringLiteral("mnuProfile"));
    mnuProfile->setEnabled(false);
    // Inserted ahead of mnuProfile and kept hidden until ShowOutboxCount gets a positive count.
    mnuOutbox = new QAction(popupUser);
    mnuOutbox->setObjectName(QStringLiteral("mnuOutbox"));
    mnuOutbox->setEnabled(false);
    mnuOutbox->setVisible(false);
    popupUser->insertAction(mnuProfile, mnuOutbox);
    mnuAfterProfileSeparator = popupUser->addSeparator();
    mnuAfterProfileSeparator->setObjectName(QStringLiteral("mnuAfterProfileSeparator"));
    // "&&" is how the menu shows one "&".
    mnuLogout = popupUser->addAction(QStringLiteral("Logout && Quit"));
    mnuLogout->setObjectName(QStringLiteral("mnuLogout"));

    // This first caption is saved as DefaultUserButtonCaption and is shown again whenever nobody
    // is logged in.
    bUser = new QToolButton(corner);
    bUser->setObjectName(QStringLiteral("bUser"));
    bUser->setText(QStringLiteral("Подключиться"));
    bUser->setToolButtonStyle(Qt::ToolButtonTextOnly);

    cornerLayout->addWidget(panelCoins);
    cornerLayout->addWidget(bHelp);
    cornerLayout->addWidget(bUser);
    PageControl->setCornerWidget(corner, Qt::TopRightCorner);

    panelUpdates = new QFrame(central);
    panelUpdates->setObjectName(QStringLiteral("panelUpdates"));
    // With the property set, AlertFactory gives the bar the alert role; the factory is installed
    // right after.
    panelUpdates->setProperty(AlertProperty, true);
    InstallAlertAccessibility();
    auto* updatesLayout = new QHBoxLayout(panelUpdates);
    updatesLayout->setContentsMargins(12, 6, 12, 6);
    // "%d" is a template: ShowUpdatesPanel saves this text once and puts the task count in its
    // place.
    txtUpdates = new QLabel(QStringLiteral("Доступны обновления: %d"), panelUpdates);
    txtUpdates->setObjectName(QStringLiteral("txtUpdates"));
    bShowUpdates = new QPushButton(QStringLiteral("Показать обновления..."), panelUpdates);
    bShowUpdates->setObjectName(QStringLiteral("bShowUpdates"));
    bCancelUpdates = new QPushButton(QStringLiteral("Не сейчас"), panelUpdates);
    bCancelUpdates->setObjectName(QStringLiteral("bCancelUpdates"));
    updatesLayout->addWidget(txtUpdates);
    updatesLayout->addStretch(1);
    updatesLayout->addWidget(bShowUpdates);
    updatesLayout->addWidget(bCancelUpdates);
    panelUpdates->hide();
    centralLayout->addWidget(panelUpdates);
    setCentralWidget(central);

    timerQueue = new QTimer(this);
    timerQueue->setObjectName(QStringLiteral("timerQueue"));
    // 5000 ms between queue polls; timerRefresh's 1800000 ms is 30 minutes.
    timerQueue->setInterval(5000);
    timerRefresh = new QTimer(this);
    timerRefresh->setObjectName(QStringLiteral("timerRefresh"));
    timerRefresh->setInterval(1800000);

    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(windowTitle());
    TrayMenu = new TTrayMenu(this, [this] { ShowMainWindow(); }, [this] { Quit(); });
    TrayIcon->setContextMenu(TrayMenu);

    connect(bHelp, &QToolButton::clicked, this, Guarded(bHelp, [this] { PopupButtonDropDownMenu(bHelp); }));
    // A logged-in user gets the user menu; otherwise the same click opens the login dialog.
    connect(bUser, &QToolButton::clicked, this, Guarded(bUser, [this] {
        if (FLoggedIn)
            PopupButtonDropDownMenu(bUser);
        else
            ShowLoginForm();
    }));
    connect(mnuSettings, &QAction::triggered, this, Guarded(this, [this] { mnuSettingsClick(); }));
    connect(mnuFolderSettings, &QAction::triggered, this, Guarded(this, [this] { mnuFolderSettingsClick(); }));
    connect(mnuAbout, &QAction::triggered, this, Guarded(this, [this] { mnuAboutClick(); }));
    connect(mnuLogout, &QAction::triggered, this, Guarded(this, [this] { mnuLogoutClick(); }));
    connect(bShowUpdates, &QPushButton::clicked, this, Guarded(this, [this] { bShowUpdatesClick(); }));
    connect(bCancelUpdates, &QPushButton::clicked, this, Guarded(this, [this] { bCancelUpdatesClick(); }));
    connect(PageControl, &QTabWidget::currentChanged, this, Guarded(PageControl, [this] { PageControlChanging(); }));
    connect(timerQueue, &QTimer::timeout, this, Guarded(timerQueue, [this] { ProcessInstallQueue(); }));
    connect(timerRefresh, &QTimer::timeout, this, Guarded(timerRefresh, [this] { timerRefreshTimer(); }));
    // The context menu is handled by setContextMenu; only a click or a double click restores the
    // window.
    connect(TrayIcon, &QSystemTrayIcon::activated, this, Guarded(TrayIcon, [this](QSystemTrayIcon::ActivationReason Reason) {
        if (Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick)
            ShowMainWindow();
    }));
    // An application-wide filter: events of every object pass through eventFilter, so wheel events
    // anywhere in the window can be routed to the frames.
    qApp->installEventFilter(this);

    // The windows a tile opens.
    TFrameAppHooks& hooks = FrameAppHooks();
    // The hooks are reset to empty in the destructor, so tiles outliving the window find no
    // handlers.
    hooks.ShowScoreboards = [](QWidget* Owner, TAppLibraryItem* App) { ShowScoreboards(Owner, *App); };
    hooks.ShowInfo = [](TAppLibraryItem* App) { ShowAppInfo(*App); };
    hooks.ShowCatalogPage = [](TAppLibraryItem* App, const QImage* Cover) {
        ShowCatalogPage(*App, Cover != nullptr ? QPixmap::fromImage(*Cover) : QPixmap());
    };
    hooks.ShowLogin = [this] { ShowLoginForm(); };

    // FormCreate
    SetNotificationTrayIcon(TrayIcon);
    ShowTrayIcon(TrayIcon);
    DefaultUserButtonCaption = bUser->text();
    QFont tabFont = PageControl->tabBar()->font();
    tabFont.setBold(true);
    PageControl->tabBar()->setFont(tabFont);
    mnuAbout->setText(mnuAbout->text().replace(QStringLiteral("%s"), windowTitle()));
    QFont coinsFont = panelCoins->font();
    coinsFont.setBold(true);
    panelCoins->setFont(coinsFont);

    // The subscriber is identified by this window and the "OnUserChange" name; the destructor
    // unsubscribes with the same pair.
    SubscribeOnUserChange({this, "OnUserChange", [this](void*) { OnUserChange(); }});
    if (CurrentUser().hasToken()) {
        SetLoggedIn(true);
    } else {
        SetLoggedIn(false);
        // Delayed 100 ms so the main window appears before the modal login dialog.
        StartOneShot(this, 100, [this] { ShowLoginForm(); });
    }
    ReportLaunch(QString());
    // The QPointer lets the listener drop counts that arrive after the window is destroyed.
    QPointer<TfMain> outboxView = this;
    SetOutboxCountListener([outboxView](int Count) {
        if (outboxView)
            RunGuarded(outboxView, [outboxView, Count] { outboxView->ShowOutboxCount(Count); });
    });
    // The current count is shown directly; later changes arrive through the listener.
    ShowOutboxCount(OutboxCount());

    // A link's launch or install may fail like a click on the tile does, and is reported the same way.
    SetUriCommandHandler([this](const QString& RawParams) {
        RunGuarded(this, [this, RawParams] { ExecuteUriCommand(RawParams); });
    });
    // Kept in a member too: CheckForCoreUpdate skips its restart while a start came with a link.
    UriCommand = GetCLIUriCommand();
    // Run once the window is on screen and its timers run: the link may ask the service, and an error
    // it ends in must not hold the window back.
    if (!UriCommand.isEmpty())
        QTimer::singleShot(0, this, Guarded(this, [this] { ExecuteUriCommand(UriCommand); }));
    CheckForCoreUpdate();
    StartUpdateCheckTimer();
    // Waits 1 s so the window settles first; CheckBrowserIntegrationLater defers the check again
    // while the login dialog is open.
    if (Core::CheckBrowserIntegration)
        CheckBrowserIntegrationLater(1000);
    // Queue polling starts last, once the hooks and the handlers are in place.
    timerQueue->start();
}

// If the login dialog is open when the timer fires, the check is put off: the flag is set and
// ShowLoginForm calls this again with a zero delay once the dialog closes. Otherwise the timer is
// handed on to CheckBrowserIntegrationOnStart.
void TfMain::CheckBrowserIntegrationLater(int Delay) {
    // The check frees its timer and asks with the window as owner.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, Guarded(timer, [this, timer] {
                if (FLoginShown) {
                    FBrowserCheckAfterLogin = true;
                    timer->deleteLater();
                    return;
                }
                CheckBrowserIntegrationOnStart(timer);
            }));
    timer->start(Delay);
}

// Undoes each registration made by the constructor, so global callbacks are not left pointing at a
// destroyed window.
TfMain::~TfMain() {
    qApp->removeEventFilter(this);
    SetUriCommandHandler(nullptr);
    SetOutboxCountListener(nullptr);
    SetNotificationTrayIcon(nullptr);
    FrameAppHooks() = TFrameAppHooks();
    UnsubscribeOnUserChange({this, "OnUserChange", nullptr});
    if (gMainWindow == this)
        gMainWindow = nullptr;
}

// Three cases: a left-button release on any part of the coins panel, or Return, Enter or Space on
// the panel, opens the free-keys page and consumes the event; a wheel event on a widget of this
// active window goes to FormMouseWheel and is consumed only if a frame scrolled; everything else
// passes on.
bool TfMain::eventFilter(QObject* Watched, QEvent* Event) {
    return RunGuardedOr(this, false, [&] {
        if (Event->type() == QEvent::MouseButtonRelease &&
            (Watched == panelCoins || Watched == txtCoins || Watched == imageCoins)) {
            if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
                panelCoinsClick();
                return true;
            }
        }
        if (Event->type() == QEvent::KeyPress && Watched == panelCoins) {
            const int key = static_cast<QKeyEvent*>(Event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                panelCoinsClick();
                return true;
            }
        }
        if (Event->type() == QEvent::Wheel) {
            auto* widget = qobject_cast<QWidget*>(Watched);
            // window() == this leaves out dialogs and pop-ups, which are windows of their own.
            if (widget != nullptr && widget->window() == this && isActiveWindow()) {
                const auto* wheel = static_cast<QWheelEvent*>(Event);
                if (FormMouseWheel(wheel->angleDelta().y()))
                    return true;
            }
        }
        return QMainWindow::eventFilter(Watched, Event);
    });
}

// Only "run" links act. An installed game is launched through its library tile; a game shown in
// the catalog is installed from its tile, or its coming-soon note is shown; any other game gets a
// hidden tile of its own.
void TfMain::ExecuteUriCommand(const QString& RawParams) {
    const QString name = GetUriCommandName(RawParams);
    const QString key = GetUriCommandKey(RawParams);
    // Any command other than "run", including one with an empty name, ends here.
    if ((name.isEmpty() && key.isEmpty()) || name != QStringLiteral("run"))
        return;
    // A link from a web page whose key could not name a game (run/../../etc) is ignored like any
    // other link the launcher does not understand.
    if (!IsUsableItemKey(key))
        return;
    // Installed but without a library tile: nothing is launched.
    if (AppsLibrary().isItemInstalled(key)) {
        if (TFrameApp* tile = FrameLibrary->FindAppFrame(key))
            tile->bLaunchClick();
        return;
    }
    if (FrameCatalog != nullptr) {
        if (TFrameApp* tile = FrameCatalog->FindAppFrame(key)) {
            // The web catalog links its coming games too: they cannot be installed yet.
            if (tile->AppLibItem() && tile->AppLibItem()->Locked)
                ShowInfo(ComingGameNote(tile->AppLibItem()));
            else
                tile->bInstallClick();
            return;
        }
    }
    // A game nobody shows yet: a hidden tile of its own asks for the install.
    TAppLibraryItem* item = AppsLibrary().FindItemByKey(key);
    // An unknown key has its details fetched under a wait box; a 403 answer means the game is not
    // out yet, and any other download error goes on to the caller.
    if (item == nullptr) {
        std::unique_ptr<TAppLibraryItem> created;
        try {
            RunWithWaitBox(this, GameDetailsWaitText, [&] { created = TAppLibraryItem::CreateByPublicKey(key); });
        } catch (const EDownloadException& e) {
            // The service keeps the details of a game that is not out yet to itself.
            if (e.StatusCode != 403)
                throw;
            ShowInfo(ComingGameNote(nullptr));
            return;
        }
        // FLinkItems owns the new item, so its pointer stays valid for the hidden tile as long as
        // the window lives.
        FLinkItems.push_back(std::move(created));
        item = FLinkItems.back().get();
    }
    auto* tile = new TFrameApp(this, item, key);
    tile->hide();
    const QString baseName = tile->objectName();
    // With a base name B and a tick of 5000 the name is B5000; if a direct child already has it,
    // the loop tries a name like B5003_2, then B5004_3, until one is free.
    QString uniqueName = baseName + QString::number(TickCount());
    for (int n = 2; findChild<QObject*>(uniqueName, Qt::FindDirectChildrenOnly) != nullptr; ++n)
        uniqueName = baseName + QString::number(TickCount()) + QLatin1Char('_') +
                     QString::number(n);
    tile->setObjectName(uniqueName);
    // The hidden tile drives the install as a click on a visible tile would.
    tile->bInstallClick();
}

// Logging in gives bUser the menu and the user's name and starts a refresh at once; logging out
// removes the menu and restores the default caption, and RestartRefreshTimer stops the timer after
// the next refresh.
void TfMain::SetLoggedIn(bool Value) {
    FLoggedIn = Value;
    if (Value) {
        bUser->setPopupMode(QToolButton::MenuButtonPopup);
        bUser->setMenu(popupUser);
        bUser->setText(CurrentUser().Name());
        // The refresh runs once right away, then every 30 minutes on the timer.
        timerRefreshTimer();
    } else {
        bUser->setMenu(nullptr);
        bUser->setPopupMode(QToolButton::DelayedPopup);
        bUser->setText(DefaultUserButtonCaption);
    }
}

void TfMain::OnUserChange() {
    // Only token changes move the login state; name changes are ignored here.
    if (CurrentUser().LastChangeEvent() == TUserChangeEvent::ceToken)
        SetLoggedIn(CurrentUser().hasToken());
}

void TfMain::ShowOutboxCount(int Count) {
    // A count of 3 shows "Ожидают отправки: 3" on the menu item and on the tooltip; 0 hides the
    // item and clears the tooltip.
    const QString text = Count > 0 ? QStringLiteral("Ожидают отправки: %1").arg(Count) : QString();
    mnuOutbox->setText(text);
    mnuOutbox->setVisible(Count > 0);
    bUser->setToolTip(text);
}

void TfMain::ShowLoginForm() {
    // Guards against a second dialog: bUser and a tile's ShowLogin hook can both ask for it while
    // one is open.
    if (FLoginShown)
        return;
    FLoginShown = true;
    // A successful login changes the token, which reaches OnUserChange.
    const auto done = qScopeGuard([this] {
        FLoginShown = false;
        if (std::exchange(FBrowserCheckAfterLogin, false))
            CheckBrowserIntegrationLater(0);
    });
    ShowLoginDialog(this);
}

void TfMain::timerRefreshTimer() {
    // Stopped while the request is in flight and restarted only after its result is applied, so
    // two refreshes never overlap.
    timerRefresh->stop();
    // Asked from the network pool: a service that does not answer must not freeze the window.
    const QString substitute = bUser->text();
    QPointer<TfMain> self = this;
    StartNetworkWork([self, substitute] {
        // Never raises: a failed request gives an empty profile named by the substitute.
        const auto profile = GetOwnProfile(substitute);
        QueueOnMainThread([self, name = profile->Name, coins = profile->Coins] {
            if (!self)
                return;
            self->ApplyProfile(name, coins);
            self->RestartRefreshTimer();
        });
    });
}

void TfMain::ApplyProfile(const QString& Name, qint64 Coins) {
    // An empty name keeps the current caption.
    bUser->setText(Name.isEmpty() ? bUser->text() : Name);
    txtCoins->setText(FormatNumber(Coins));
    panelCoins->setAccessibleDescription(QStringLiteral("Монет: ") + txtCoins->text());
    // The coins are shown only for a positive balance.
    panelCoins->setVisible(Coins > 0);
}

void TfMain::RestartRefreshTimer() {
    if (FLoggedIn)
        timerRefresh->start();
    else
        timerRefresh->stop();
}

void TfMain::RestartSelf() {
    StopPipeServer();
    PlatformShellStart(QCoreApplication::applicationFilePath(), QStringLiteral("self-restart"), QString());
    Quit();
}

void TfMain::Quit() {
    // FQuitting makes closeEvent close the window instead of hiding it in the tray.
    FQuitting = true;
    const bool inTray = isHidden();
    close();
    // A hidden window's close does not end the program by itself.
    if (inTray)
        QCoreApplication::quit();
}

// Restores quit-on-last-window, which closeEvent turns off when it hides the window.
void TfMain::ShowMainWindow() {
    ShowFromTray(this);
    QApplication::setQuitOnLastWindowClosed(true);
}

void TfMain::closeEvent(QCloseEvent* Event) {
    RunGuarded(this, [&] {
        // Without a tray to come back from, hiding would lose the window.
        if (!FQuitting && Core::MinimizeToTray && TrayIcon->isVisible() && IsTrayAvailable()) {
            Event->ignore();
            hide();
            // Closing another window (a game's page, a pop-up) must not end the program now.
            QApplication::setQuitOnLastWindowClosed(false);
            return;
        }
        QMainWindow::closeEvent(Event);
    });
}

// Called on every tab change; only the first call creates the catalog.
void TfMain::PageControlChanging() {
    if (FrameCatalog != nullptr)
        return;
    // The catalog starts loading at the first page change.
    FrameCatalog = new TFrameCatalog(tabCatalog);
    tabCatalog->layout()->addWidget(FrameCatalog);
}

// The library goes first and a scroll it handles ends the search; the catalog is asked only when
// it is the current page and already exists.
bool TfMain::FormMouseWheel(int WheelDelta) {
    bool handled = false;
    if (PageControl->currentWidget() == tabLibrary) {
        FrameLibrary->OnMouseScroll(WheelDelta, handled);
        if (handled)
            return true;
    }
    if (PageControl->currentWidget() == tabCatalog && FrameCatalog != nullptr)
        FrameCatalog->OnMouseScroll(WheelDelta, handled);
    return handled;
}

void TfMain::PopupButtonDropDownMenu(QToolButton* Sender) {
    if (Sender == nullptr || Sender->menu() == nullptr)
        return;
    // The menu opens just below the button's bottom-left corner.
    Sender->menu()->popup(Sender->mapToGlobal(QPoint(0, Sender->height())));
}

void TfMain::PopupMainMenu() {
    PopupButtonDropDownMenu(bHelp);
}

// Steps cyclically by Delta, skipping hidden or disabled tabs, and tries at most count - 1 tabs,
// so the current tab is never reselected. With 2 tabs, index 0 and Delta -1: ((0 - 1) % 2 + 2) % 2
// = 1.
void TfMain::SwitchPage(int Delta) {
    const int count = PageControl->count();
    for (int step = 1, i = PageControl->currentIndex(); step < count; ++step) {
        i = ((i + Delta) % count + count) % count;
        if (PageControl->isTabVisible(i) && PageControl->isTabEnabled(i)) {
            PageControl->setCurrentIndex(i);
            return;
        }
    }
}

void TfMain::mnuSettingsClick() {
    ShowSettingsWindow(this);
}

void TfMain::mnuFolderSettingsClick() {
    // A failed restart reaches the error report, like every error of a menu command.
    ShowLibManagerWindow(this, [this] { RunGuarded(this, [this] { RestartSelf(); }); });
}

void TfMain::mnuAboutClick() {
    // The window returned by ShowAbout is kept in FAbout.
    FAbout = ShowAbout(this);
}

void TfMain::mnuLogoutClick() {
    Quit();
    // The token is dropped, so the next start finds none and asks for a login.
    CurrentUser().ResetToken();
}

void TfMain::panelCoinsClick() {
    OpenWithShell(FreeKeysPageUrl());
}

void TfMain::ProcessInstallQueue() {
    // Only one preparation or install runs at a time.
    if (InstallTaskCount() > 0 || FPreparingInstall)
        return;
    const QList<TAppLibraryItem*> queued = AppsLibrary().FindItemsByState({lisQueued});
    if (queued.isEmpty()) {
        FQueueKey.clear(); // a game queued again later starts afresh
        FQueueFailures = 0;
        return;
    }
    const QString key = queued.first()->PublicKey;
    // The same game failed recently: nothing more is tried until QueueRetry expires.
    if (key == FQueueKey && FQueueFailures > 0 && !QueueRetry.hasExpired())
        return;
    // A different game at the head of the queue starts with a clean failure count.
    if (key != FQueueKey) {
        FQueueKey = key;
        FQueueFailures = 0;
    }
    StartInstallTask(key);
}

void TfMain::InstallPreparationFailed(const QString& PublicKey, const QString& Error) {
    FQueueKey = PublicKey;
    ++FQueueFailures;
    // 10 s, 20 s, 40 s ... up to 5 minutes: a service that is down is not asked every tick.
    QueueRetry.setRemainingTime(qMin<qint64>(qint64(5000) << qMin(FQueueFailures, 8), 5 * 60 * 1000));
    // An open install window waiting for this game's details shows the error itself; a visible
    // window of any kind prevents opening a second one.
    if (fAppInstall && fAppInstall->isVisible()) {
        if (fAppInstall->WaitsForMeta() && fAppInstall->App() != nullptr && fAppInstall->App()->PublicKey == PublicKey)
            fAppInstall->ShowMetaFailure(Error);
        return;
    }
    // Told once: a window closed by the user takes the game out of the queue, and with it the retries.
    if (FQueueFailures > 1)
        return;
    TAppLibraryItem* app = AppsLibrary().FindItemByKey(PublicKey);
    if (app == nullptr || !app->isQueued())
        return;
    // Opened without a component, only to show the error.
    fAppInstall = new TfAppInstall(this, app, nullptr);
    fAppInstall->ShowMetaFailure(Error);
    fAppInstall->show();
}

void TfMain::StartInstallTask(const QString& PublicKey) {
    FPreparingInstall = true;
    QPointer<TfMain> self = this;
    StartNetworkWork([self, PublicKey] {
        std::shared_ptr<TAppManager> manager;
        QString error;
        try {
            manager = std::make_shared<TAppManager>(PublicKey);
            RetainManager(manager);
            manager->InstallWhenNotAvailable();
        } catch (const EAbort&) {
            return; // the launcher is closing
        } catch (const Exception& e) {
            // The game stays queued; a later tick tries again.
            manager.reset();
            error = e.Message();
        } catch (...) {
            manager.reset();
        }
        // A null manager marks a failed preparation.
        QueueOnMainThread([self, manager, PublicKey, error] {
            if (!self)
                return;
            self->FPreparingInstall = false;
            if (!manager) {
                ClearInstallTasks(); // what a half-prepared installation left
                self->InstallPreparationFailed(PublicKey, error);
                return;
            }
            // A success resets the failure count; a window still waiting for details closes
            // without dequeuing the game, and the install dialog takes its place.
            self->FQueueFailures = 0;
            if (self->fAppInstall && self->fAppInstall->WaitsForMeta())
                self->fAppInstall->CloseKeepingQueue();
            self->ShowInstallDialog(manager);
        });
    });
}

void TfMain::ShowInstallDialog(const std::shared_ptr<TAppManager>& Manager) {
    // A game missing from the library, as one started from a link may be, is created and added
    // before the dialog needs it.
    TAppLibraryItem* app = AppsLibrary().FindItemByKey(Manager->PublicKey());
    if (app == nullptr) {
        auto created = TAppLibraryItem::CreateByPublicKey(Manager->PublicKey());
        app = created.get();
        AppsLibrary().Add(std::move(created));
    }
    TComponentLibraryItem* component = nullptr;
    // Only the first component key is used.
    if (!Manager->Components().isEmpty()) {
        const QString key = Manager->Components().first();
        component = ComponentsLibrary().FindItemByKey(key);
        if (component == nullptr) {
            auto created = TComponentLibraryItem::CreateByPublicKey(key);
            component = created.get();
            ComponentsLibrary().Add(std::move(created));
        }
    }
    fAppInstall = new TfAppInstall(this, app, component);
    fAppInstall->OnFolderManager = [this] { mnuFolderSettingsClick(); };
    // "МОИ ИГРЫ" shows a game as soon as it is installed, so its links work at once.
    connect(fAppInstall, &TfAppInstall::Installed, this,
            Guarded(this, [this](TAppLibraryItem* App) { FrameLibrary->AddAppFrame(App); }));
    fAppInstall->show();
}

void TfMain::StartUpdateCheckTimer() {
    // Runs only when at least one kind of update is enabled, 1 s after start.
    if (Core::UpdatesApps || Core::UpdatesComponents)
        StartOneShot(this, 1000, [this] { CheckForUpdates(); });
}

void TfMain::CheckForUpdates() {
    QPointer<TfMain> self = this;
    StartNetworkWork([self] {
        // The checkers take the items from the main thread and ask the service from here.
        try {
            if (Core::UpdatesComponents)
                TComponentsUpdatesChecker().CheckUpdates(ComponentsLibrary());
            if (Core::UpdatesApps)
                TAppsUpdatesChecker().CheckUpdates(AppsLibrary());
        } catch (...) {
        }
        QueueOnMainThread([self] {
            if (self)
                self->ShowUpdatesPanel();
        });
    });
}

void TfMain::ShowUpdatesPanel() {
    // No tasks: the bar stays as it is.
    const int count = UpdateTaskCount();
    if (count == 0)
        return;
    // The "%d" template is saved on the first call, so a later count of 5 replaces it in the
    // template rather than in the text showing 3.
    if (FUpdatesCaption.isEmpty())
        FUpdatesCaption = txtUpdates->text();
    txtUpdates->setText(QString(FUpdatesCaption).replace(QStringLiteral("%d"), QString::number(count)));
    for (QWidget* w : {static_cast<QWidget*>(txtUpdates), static_cast<QWidget*>(bShowUpdates)}) {
        QFont font = w->font();
        font.setBold(true);
        w->setFont(font);
    }
    // Said aloud as it appears: a screen reader's user does not see the bar come.
    panelUpdates->setAccessibleName(txtUpdates->text());
    // The alert is raised only when the bar newly appears, not on each recount.
    const bool appeared = panelUpdates->isHidden();
    panelUpdates->show();
    if (appeared) {
        QAccessibleEvent alert(panelUpdates, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void TfMain::bShowUpdatesClick() {
    panelUpdates->hide();
    (new TfUpdates(this))->show();
}

void TfMain::bCancelUpdatesClick() {
    panelUpdates->hide();
    // Declining drops the found update tasks rather than only hiding the bar.
    ClearUpdateTasks();
}

void TfMain::CheckForCoreUpdate() {
    if (!Core::UpdatesCore)
        return;
    const QString path = PlatformRunningProgramFile();
    QPointer<TfMain> self = this;
    StartNetworkWork([self, path] {
        bool updated = false;
        QString packaged;
        try {
            // Any exception ends the check here, without a message.
            TUpdateService::PurgeTmpFiles(path);
            TUpdateService service;
            updated = service.Update(path);
            packaged = service.PackagedNewerVersion;
        } catch (...) {
            return; // the running version stays
        }
        // A newer packaged version is only announced, in the tray or in a window.
        if (!packaged.isEmpty())
            QueueOnMainThread([self, packaged] {
                const QString text = TUpdateService::PackagedUpdateMessage(packaged);
                // A desktop without notifications or a tray still gets told, in a window.
                if (self && !ShowTrayMessage(self->TrayIcon, QStringLiteral("Обновление «Tarveno!»"), text))
                    ShowInfo(text);
            });
        if (!updated)
            return;
        QueueOnMainThread([self] {
            // Started by a link: the new version runs from the next start.
            if (self && self->UriCommand.isEmpty())
                self->RestartSelf();
        });
    });
}
