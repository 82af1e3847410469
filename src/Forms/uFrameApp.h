#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <functional>

class QAction;
class QImage;
class QLabel;
class QMenu;
class QPushButton;
class QThreadPool;
class QTimer;
class TAppLibraryItem;
class TCoverSource;

// The windows a tile opens live elsewhere (scoreboards, game information, catalog page, login); the main
// window fills these in at start-up. A hook that is not set does nothing.
struct TFrameAppHooks {
    // Shows the scoreboard window for App modally, owned by Owner, and frees it.
    std::function<void(QWidget* Owner, TAppLibraryItem* App)> ShowScoreboards;
    // Shows the shared game information window for App (ShowEx).
    std::function<void(TAppLibraryItem* App)> ShowInfo;
    // Shows the shared catalog page window for App with the tile's cover (null when it has none).
    std::function<void(TAppLibraryItem* App, const QImage* Cover)> ShowCatalogPage;
    // Shows the login window modally; the catalog list asks for it once after a 401.
    std::function<void()> ShowLogin;
};
TFrameAppHooks& FrameAppHooks();

// The cover of a tile, drawn with an opacity of 0-255 over black, so lowering it dims the cover. A
// picture of about the tile's shape fills it, cut evenly; one of another shape (a wide banner) is shown
// whole, over a blurred and darkened copy of itself that fills the rest. Never stretched. Only the cover
// at the tile's size is kept; the picture it was made from stays in the image cache on disk.
class TCoverImage : public QWidget {
public:
    explicit TCoverImage(QWidget* parent);
    // Prepared is what PrepareCover made for this widget; a null image means no cover.
    void SetPicture(const QImage& Prepared);
    // The cover as shown, null without one.
    const QImage* Picture() const { return HasPicture() ? &FPrepared : nullptr; }
    // A cover is there; without one a neutral placeholder is drawn.
    bool HasPicture() const { return !FPrepared.isNull(); }
    int Opacity() const { return FOpacity; }
    void SetOpacity(int Value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPrepared; // the cover at the widget's size in device pixels
    int FOpacity = 255;
};

// The cover as it is drawn on a tile of Size logical pixels at DevicePixelRatio. Scaling happens here, on
// the loading thread, so painting on the main thread is a plain copy.
QImage PrepareCover(const QImage& Picture, const QSize& Size, qreal DevicePixelRatio);

// The pool of the tiles' and lists' background work (covers, catalog pages, the catalog). It is not
// Qt's shared pool: that one also scales pictures for the main thread, which must never wait for a
// thread that waits for the main thread.
QThreadPool& TileWorkPool();

// What a tile offers for its game's state: the buttons of its hover face.
struct TTileOffer {
    bool Launch = false, Stop = false, Install = false, InstallEnabled = false, Catalog = false,
         ReleaseNote = false, Scoreboards = false, Info = false;
};
TTileOffer TileOffer(TAppLibraryItem* Item, bool AllowCatalogPage);
// What the user is told of a game that is not out yet: its release date when the catalog has it.
QString ComingGameNote(const TAppLibraryItem* Item);
// The game's state as a screen reader says it: "Установлена", "Доступна для установки", "Будет доступна
// 15.03.2031", "Игра запущена", ...
QString GameStateText(TAppLibraryItem* Item);

// One game in the library or catalog list: its cover, and on hover the buttons that fit its state. A plain
// widget, not a QFrame: under the style sheet every QFrame keeps its own style rules (some 9 KB), which ten
// thousand tiles cannot afford.
class TFrameApp : public QWidget {
    Q_OBJECT
public:
    // When the face (the controls and the cover) is made: at once, or when a tile list shows the tile.
    enum class TFace { Now, WhenShown };
    static constexpr int Width = 320;
    static constexpr int Height = 430;
    // LibItem must exist and stays owned by its list; PublicKey is its key.
    TFrameApp(QWidget* AOwner, TAppLibraryItem* LibItem, const QString& PublicKey, TFace Face = TFace::Now);
    ~TFrameApp() override;

    // The key of the game shown, empty without an item.
    QString GetAppPublicKey() const;
    TAppLibraryItem* AppLibItem() const { return FAppLibItem; }
    bool MouseHover() const { return FMouseHover; }
    // The list's keyboard focus is on this tile: it shows what a hovered one shows, and a focus frame.
    bool KeyFocus() const { return FKeyFocus; }
    void SetKeyFocus(bool Value);

    // Shows "Страница в Каталоге" on hover; the catalog list sets it.
    bool AllowCatalogPage = false;

    // The face (panelBase, imgCover, txtTitle) exists once made: a list makes it for the tiles near the
    // visible rows. The other controls follow when needed: at the first hover or action of a list's tile,
    // with the face for any other. The operations of the tile make what they need themselves.
    bool HasFace() const { return panelBase != nullptr; }
    void BuildFace();
    void BuildControls();
    // Hovered, fading, launching or installing, its menu open, or one of its actions running: a list keeps
    // such a tile however far it is from the visible rows.
    bool InUse();
    // Where the tile asks for its cover: set by its list before the face is made; a tile of no list uses
    // the shared source.
    void SetCoverSource(TCoverSource* Source);
    // The cover its source made for this tile (null: none to be had).
    void SetCover(const QImage& Prepared);
    // A list's tile taken for another game once its own went far from view: everything that tells one
    // game from another follows Item (cover, name, release note, catalog page). Never for a tile in use.
    void Rebind(TAppLibraryItem* Item, const QString& PublicKey);

    QWidget* panelBase = nullptr;
    TCoverImage* imgCover = nullptr;
    QLabel* txtTitle = nullptr;
    QLabel* txtReleaseNote = nullptr;
    QPushButton* bCatalog = nullptr;
    QPushButton* bScoreboards = nullptr;
    QPushButton* bInstall = nullptr;
    QPushButton* bLaunch = nullptr;
    QPushButton* bInfo = nullptr;
    // While the game runs: in place of bLaunch, ends it after asking.
    QPushButton* bStop = nullptr;
    // A click on bStop before this does nothing: set for a second by each start.
    QDeadlineTimer StopIgnoredUntil;
    // On hover: the last-played date and the play time, or that the game runs.
    QLabel* txtPlayInfo = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* mnuRemoveLocal = nullptr;
    QAction* mnuSeparatorLocalVerify = nullptr;
    QAction* mnuVerifyLocal = nullptr;
    QAction* mnuWinePrefix = nullptr; // the size of the game's own Wine prefix; shown only when it has one
    QTimer* timerFadeOut = nullptr;
    QTimer* timerOnLeave = nullptr; // exists from a mouse-leave until the next mouse-enter

    // The button actions. Other code (a web link) may call bLaunchClick and bInstallClick directly;
    // their errors reach the caller.
    void bLaunchClick();
    void bInstallClick();
    void bScoreboardsClick();
    void bInfoClick();
    void bCatalogClick();
    void bStopClick();
    // Sets the menu items' enabled state just before the menu opens.
    void PopupMenuPopup();
    void mnuRemoveLocalClick();
    void mnuVerifyLocalClick();

    void FrameMouseEnter();
    void FrameMouseLeave();
    void SetMouseHover(bool Value);
    void UpdateButtons();
    void UpdateReleaseNote();

    // Return on the tile: starts an installed game (asks to stop a running one), installs an offered one,
    // tells when a coming one will be out.
    void MainAction();
    // The tile's menu at Where (global), as a right-click opens it.
    void OpenMenu(const QPoint& Where);

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SetAppLibItem(TAppLibraryItem* Item);
    // The face of a hover (controls, dimmed cover) on or off; the mouse and the keyboard both ask for it.
    void ShowHoverFace(bool Value);
    void BuildMenu();
    void ShowGame();
    void ShowReleaseNote();
    void AppStateChange(void* Sender);
    void RequestCatalogPage(const QString& PublicKey);
    void LoadCover();
    void StartLeaveTimer();
    void StopLeaveTimer();
    void timerOnLeaveTimer();
    void timerFadeInTimer();
    void timerFadeOutTimer();

    TAppLibraryItem* FAppLibItem = nullptr;
    QString FPublicKey;
    QPointer<TCoverSource> FCovers;
    bool FCatalogPageRequested = false;
    bool FControlsOnHover = false; // the controls and the menu wait until they are needed
    bool FMouseHover = false;
    bool FKeyFocus = false;
    bool FFaceShown = false; // the face of a hover is up
    QWidget* FFocusFrame = nullptr;
    bool FFadingIn = false; // which of the two steps timerFadeOut runs
    int FBusy = 0;          // actions of the tile running now
    class TBusy;
};
