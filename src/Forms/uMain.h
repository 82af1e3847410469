#pragma once

#include <QDeadlineTimer>
#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QWidget;
class QFrame;
class TAppManager;
class TFrameCatalog;
class TFrameLibrary;
class TfAppInstall;
class TAboutForm;
class TAppLibraryItem;
class TTrayMenu;

// The launcher's main window: the library and catalog pages, the user and help menus, the coins and
// the updates bar, and the background work behind them. Closing it ends the run.
class TfMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // Runs a link command ("run/<key>"); anything else is ignored.
    void ExecuteUriCommand(const QString& RawParams);
    void SetLoggedIn(bool Value);
    void ShowLoginForm();
    // Refreshes the user's name and coins. On the main thread the request runs right here; from a
    // worker only the window steps go to the main thread.
    void timerRefreshTimer();
    // Ends this instance and starts a new one.
    void RestartSelf();

    void ProcessInstallQueue();
    void StartInstallTask(const QString& PublicKey);
    void ShowInstallDialog(const std::shared_ptr<TAppManager>& Manager);
    // When the queue may try again the game whose details it could not get; the pause grows with each
    // failure.
    QDeadlineTimer QueueRetry{0};
    void StartUpdateCheckTimer();
    void CheckForUpdates();
    void ShowUpdatesPanel();
    void CheckForCoreUpdate();

    bool LoggedIn() const { return FLoggedIn; }
    // The browser-integration question came while the login window was open and waits for it to close.
    bool BrowserQuestionWaitsForLogin() const { return FBrowserCheckAfterLogin; }

    QTabWidget* PageControl = nullptr;
    QWidget* tabLibrary = nullptr;
    QWidget* tabCatalog = nullptr;
    QToolButton* bUser = nullptr;
    QMenu* popupUser = nullptr;
    QAction* mnuProfile = nullptr;
    // How many reports wait to be sent; shown only while some do.
    QAction* mnuOutbox = nullptr;
    QAction* mnuAfterProfileSeparator = nullptr;
    QAction* mnuLogout = nullptr;
    QToolButton* bHelp = nullptr;
    QMenu* popupHelp = nullptr;
    QAction* mnuSettings = nullptr;
    QAction* mnuFolderSettings = nullptr;
    QAction* N1 = nullptr;
    QAction* mnuAbout = nullptr;
    QFrame* panelCoins = nullptr;
    QLabel* txtCoins = nullptr;
    QLabel* imageCoins = nullptr;
    QFrame* panelUpdates = nullptr;
    QLabel* txtUpdates = nullptr;
    QPushButton* bShowUpdates = nullptr;
    QPushButton* bCancelUpdates = nullptr;
    QTimer* timerQueue = nullptr;
    QTimer* timerRefresh = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    TTrayMenu* TrayMenu = nullptr;

    TFrameLibrary* FrameLibrary = nullptr;
    QPointer<TfAppInstall> fAppInstall;
    TFrameCatalog* FrameCatalog = nullptr;
    QString UriCommand;

    // Ends the program, also when closing would only hide the window in the tray.
    void Quit();
    // Brings the window back from the tray.
    void ShowMainWindow();
    // Opens ☰ under its button, as a click does.
    void PopupMainMenu();
    // Moves to the next (Delta 1) or previous (-1) page, round the end; hidden or disabled pages are passed.
    void SwitchPage(int Delta);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void OnUserChange();
    void PageControlChanging();
    bool FormMouseWheel(int WheelDelta);
    void PopupButtonDropDownMenu(QToolButton* Sender);
    void mnuSettingsClick();
    void mnuFolderSettingsClick();
    void mnuAboutClick();
    void mnuLogoutClick();
    void ShowOutboxCount(int Count);
    void panelCoinsClick();
    void bShowUpdatesClick();
    void bCancelUpdatesClick();
    void ApplyProfile(const QString& Name, qint64 Coins);
    void RestartRefreshTimer();
    // Asks about the browser integration after Delay ms, or once the login window is done if it is open
    // then: two questions stacked on each other confuse the first start.
    void CheckBrowserIntegrationLater(int Delay);

    // Items of games a link asked for that are in no list yet; their hidden tiles show them.
    std::vector<std::unique_ptr<TAppLibraryItem>> FLinkItems;
    bool FLoggedIn = false;
    QString FUpdatesCaption;
    QPointer<TAboutForm> FAbout;
    // A game being prepared in the background is not prepared again by the next queue tick.
    bool FPreparingInstall = false;
    // The queued game whose details could not be had, and how often in a row.
    QString FQueueKey;
    int FQueueFailures = 0;
    void InstallPreparationFailed(const QString& PublicKey, const QString& Error);
    // Set once the program is to end: a close then really closes.
    bool FQuitting = false;
    bool FLoginShown = false;
    bool FBrowserCheckAfterLogin = false;
};

// The main window of the run, null before it is made and after it is gone.
TfMain* MainWindow();
