#include "Forms/uFrameApp.h"

#include "Base/Exceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/Settings.h"
#include "Forms/CoverSource.h"
#include "Forms/Debug.h"
#include "Forms/Localization.h"
#include "Lib/ByteSize.h"
#include "Forms/MsgBoxes.h"
#include "Platform/DirMove.h"
#include "Platform/FileAttributes.h"
#include "Service/AppLauncher.h"
#include "Service/AppLauncher/Sessions.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/CatalogPageProvider.h"
#include "Service/EventReporter.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {

constexpr int DimmedOpacity = 50;
constexpr int FullOpacity = 255;
constexpr int FadeStep = 50;

const char* const StateChangeTag = "TFrameApp::AppStateChange";

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(place);
    b->setVisible(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void SetFont(QWidget* w, int pointSize, bool bold) {
    QFont f = w->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    w->setFont(f);
}

// Deleting a game's files must never reach beyond the game: an empty name, the file-system root, the home
// folder and every folder that holds one of the launcher's own folders are refused, and a game folder
// that is a symbolic link loses only the link.
void RemoveGameFolder(const QString& Path) {
    const QString clean = QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
    bool refused = Path.trimmed().isEmpty() || clean == QStringLiteral("/") ||
                   clean == QDir::cleanPath(QDir::homePath());
    for (const QString& own : {Lib::GetPath(), Lib::DefaultLibraryPath, LocalUserDataPath(), RoamingUserDataPath(),
                               ComponentsPath(), MetaPath()})
        refused = refused || (!own.isEmpty() && IsSameOrInsideFolder(own, clean));
    if (refused)
        throw EInOutError(QStringLiteral("Refused to delete the folder \"%1\"").arg(Path));
    const QFileInfo info(clean);
    if (info.isSymLink()) {
        if (!QFile::remove(clean))
            throw EInOutError(QStringLiteral("Can't delete \"%1\"").arg(clean));
        return;
    }
    if (!info.exists())
        return;
    if (!QDir(clean).removeRecursively())
        throw EInOutError(QStringLiteral("Can't delete the folder \"%1\"").arg(clean));
}

} // namespace

TFrameAppHooks& FrameAppHooks() {
    static TFrameAppHooks hooks;
    return hooks;
}

// ---- TCoverImage --------------------------------------------------------------------------------------

QThreadPool& TileWorkPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("TileWorkPool"));
        p->setMaxThreadCount(4);
        // Covers are prepared only while the window has nothing to do: on two cores the decoding and
        // scaling would otherwise take the turn of the wheel steps and the paints.
        p->setThreadPriority(QThread::IdlePriority);
        return p;
    }();
    return *pool;
}

namespace {

// Shapes closer than this to the tile's are cut to fill it; others are shown whole.
constexpr qreal FillShapeTolerance = 0.15;

// The part of Source that covers Target's shape, centred.
QRectF CoverCut(const QSizeF& Source, const QSizeF& Target) {
    const qreal scale = qMax(Target.width() / Source.width(), Target.height() / Source.height());
    const QSizeF shown(Target.width() / scale, Target.height() / scale);
    return {(Source.width() - shown.width()) / 2, (Source.height() - shown.height()) / 2, shown.width(),
            shown.height()};
}

} // namespace

QImage PrepareCover(const QImage& Picture, const QSize& Size, qreal DevicePixelRatio) {
    const QSize device = (QSizeF(Size) * DevicePixelRatio).toSize();
    if (Picture.isNull() || device.isEmpty())
        return {};
    // Opaque: a paint copies it as it stands instead of blending every pixel.
    QImage result(device, QImage::Format_RGB32);
    result.fill(Qt::black);
    QPainter p(&result);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF source = Picture.size();
    const qreal pictureShape = source.width() / source.height();
    const qreal tileShape = qreal(device.width()) / device.height();
    if (qAbs(pictureShape / tileShape - 1) <= FillShapeTolerance) {
        p.drawImage(QRectF(result.rect()), Picture, CoverCut(source, device));
    } else {
        // Shrunk to a few pixels and drawn large again, the picture turns into a soft blur of its colours.
        const QImage blur = Picture.copy(CoverCut(source, device).toRect())
                                .scaled(16, qMax(1, 16 * device.height() / device.width()), Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
        p.drawImage(QRectF(result.rect()), blur);
        p.fillRect(result.rect(), QColor(0, 0, 0, 110));
        const qreal scale = qMin(device.width() / source.width(), device.height() / source.height());
        const QSizeF shown = source * scale;
        p.drawImage(QRectF(QPointF((device.width() - shown.width()) / 2, (device.height() - shown.height()) / 2), shown),
                    Picture);
    }
    p.end();
    result.setDevicePixelRatio(DevicePixelRatio);
    return result;
}

TCoverImage::TCoverImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imgCover"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TCoverImage::SetPicture(const QImage& Prepared) {
    FPrepared = Prepared;
    update();
}

void TCoverImage::SetOpacity(int Value) {
    Value = qBound(0, Value, 255);
    if (Value == FOpacity)
        return;
    FOpacity = Value;
    update();
}

void TCoverImage::paintEvent(QPaintEvent*) {
    RunGuarded(this, [&] {
        QPainter p(this);
        // A picture at full opacity covers every pixel by itself.
        if (!HasPicture() || FOpacity < 255)
            p.fillRect(rect(), Qt::black);
        p.setOpacity(FOpacity / 255.0);
        const qreal ratio = devicePixelRatioF();
        if (HasPicture()) {
            // Made for this size and screen a plain copy; on another screen scaled as it stands.
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(rect()), FPrepared);
            return;
        }
        static QImage placeholder;
        if (placeholder.size() != (QSizeF(size()) * ratio).toSize() || placeholder.devicePixelRatio() != ratio)
            placeholder = PrepareCover(QImage(QStringLiteral(":/images/cover-placeholder.png")), size(), ratio);
        if (!placeholder.isNull())
            p.drawImage(QPointF(0, 0), placeholder);
    });
}

// ---- TFrameApp ----------------------------------------------------------------------------------------

TFrameApp::TFrameApp(QWidget* AOwner, TAppLibraryItem* LibItem, const QString& PublicKey, TFace Face)
    : QWidget(AOwner), FPublicKey(PublicKey) {
    Assert(LibItem != nullptr, QStringLiteral("A tile needs a game"), QStringLiteral("uFrameApp"));
    setObjectName(QStringLiteral("FrameApp"));
    resize(Width, Height);
    timerFadeOut = new QTimer(this);
    timerFadeOut->setObjectName(QStringLiteral("timerFadeOut"));
    connect(timerFadeOut, &QTimer::timeout, this,
            Guarded(timerFadeOut, [this] { FFadingIn ? timerFadeInTimer() : timerFadeOutTimer(); }));
    setMinimumSize(size());
    SetAppLibItem(LibItem);
    FControlsOnHover = Face == TFace::WhenShown;
    if (Face == TFace::Now)
        BuildFace();
}

// What every tile shows: its cover, and its name until the cover is there. A list's tile gets it when
// it comes near the visible rows: ten thousand tiles with all their controls would cost far too much.
void TFrameApp::BuildFace() {
    if (panelBase)
        return;
    panelBase = new QWidget(this);
    panelBase->setObjectName(QStringLiteral("panelBase"));
    panelBase->setGeometry(0, 0, Width, Height);

    imgCover = new TCoverImage(panelBase);
    imgCover->setGeometry(0, 0, Width, Height);

    txtTitle = new QLabel(panelBase);
    txtTitle->setObjectName(QStringLiteral("txtTitle"));
    txtTitle->setGeometry(3, 3, 315, 85);
    txtTitle->setAlignment(Qt::AlignCenter);
    txtTitle->setWordWrap(true);
    txtTitle->setVisible(false);
    SetFont(txtTitle, 14, true);
    ShowGame();
    for (QWidget* w : {static_cast<QWidget*>(imgCover), static_cast<QWidget*>(txtTitle)})
        w->installEventFilter(this);
    imgCover->SetOpacity(FFaceShown ? DimmedOpacity : FullOpacity);
    if (!FControlsOnHover)
        BuildControls();
    LoadCover();
}

// The buttons and notes of the hover, in the launcher's construction order, over the cover. A list's tile
// makes them when the mouse first comes over it or one of its actions is asked for.
void TFrameApp::BuildControls() {
    if (bLaunch)
        return;
    BuildFace();
    txtReleaseNote = new QLabel(panelBase);
    txtReleaseNote->setObjectName(QStringLiteral("txtReleaseNote"));
    txtReleaseNote->setGeometry(0, 232, 320, 25);
    txtReleaseNote->setAlignment(Qt::AlignCenter);
    txtReleaseNote->setVisible(false);

    bCatalog = MakeButton(panelBase, "bCatalog", QStringLiteral("Страница в Каталоге"), {85, 104, 150, 50});
    bCatalog->setToolTip(QStringLiteral("Открыть страницу в Каталоге Игр"));
    bScoreboards = MakeButton(panelBase, "bScoreboards", QStringLiteral("Таблица очков"), {85, 160, 150, 50});
    bInstall = MakeButton(panelBase, "bInstall", QStringLiteral("Установить"), {85, 278, 150, 50});
    bInstall->setToolTip(QStringLiteral("Установить игру на компьютер"));
    bLaunch = MakeButton(panelBase, "bLaunch", QStringLiteral("Запустить"), {85, 278, 150, 50});
    bInfo = MakeButton(panelBase, "bInfo", QStringLiteral("Информация"), {85, 334, 150, 50});
    bInfo->setToolTip(QStringLiteral("Открыть дополнительную информацию"));
    bStop = MakeButton(panelBase, "bStop", QStringLiteral("Остановить"), {85, 278, 150, 50});
    bStop->setToolTip(QStringLiteral("Завершить запущенную игру"));
    txtPlayInfo = new QLabel(panelBase);
    txtPlayInfo->setObjectName(QStringLiteral("txtPlayInfo"));
    txtPlayInfo->setGeometry(4, 388, 312, 40);
    txtPlayInfo->setAlignment(Qt::AlignCenter);
    txtPlayInfo->setWordWrap(true);
    txtPlayInfo->setVisible(false);
    connect(bStop, &QPushButton::clicked, this, Guarded(bStop, [this] {
                // "Остановить" takes the place of "Запустить": a double click must not reach it.
                if (StopIgnoredUntil.hasExpired())
                    bStopClick();
            }));
    connect(&RunningGameSessions(), &TRunningGames::Changed, panelBase, Guarded(this, [this] {
                if (FFaceShown)
                    UpdateButtons();
            }));

    connect(bCatalog, &QPushButton::clicked, this, Guarded(bCatalog, [this] { bCatalogClick(); }));
    connect(bScoreboards, &QPushButton::clicked, this, Guarded(bScoreboards, [this] { bScoreboardsClick(); }));
    connect(bInstall, &QPushButton::clicked, this, Guarded(bInstall, [this] { bInstallClick(); }));
    connect(bLaunch, &QPushButton::clicked, this, Guarded(bLaunch, [this] { bLaunchClick(); }));
    connect(bInfo, &QPushButton::clicked, this, Guarded(bInfo, [this] { bInfoClick(); }));

    // A list's tile makes its menu when it is first asked for: most tiles are never right-clicked.
    if (!FControlsOnHover)
        BuildMenu();

    ShowReleaseNote();
    SetFont(bLaunch, 12, true);
    SetFont(bInstall, 12, true);
    SetFont(bInfo, 12, false);
    for (QWidget* w : {static_cast<QWidget*>(txtReleaseNote), static_cast<QWidget*>(bCatalog),
                       static_cast<QWidget*>(bScoreboards), static_cast<QWidget*>(bInstall),
                       static_cast<QWidget*>(bLaunch), static_cast<QWidget*>(bInfo), static_cast<QWidget*>(bStop),
                       static_cast<QWidget*>(txtPlayInfo)})
        w->installEventFilter(this);
}

void TFrameApp::BuildMenu() {
    if (PopupMenu)
        return;
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    mnuRemoveLocal = PopupMenu->addAction(QStringLiteral("Удалить локальные файлы..."));
    mnuRemoveLocal->setObjectName(QStringLiteral("mnuRemoveLocal"));
    mnuSeparatorLocalVerify = PopupMenu->addSeparator();
    mnuSeparatorLocalVerify->setObjectName(QStringLiteral("mnuSeparatorLocalVerify"));
    mnuVerifyLocal = PopupMenu->addAction(QStringLiteral("Проверить локальные файлы"));
    mnuVerifyLocal->setObjectName(QStringLiteral("mnuVerifyLocal"));
    mnuWinePrefix = PopupMenu->addAction(QString());
    mnuWinePrefix->setObjectName(QStringLiteral("mnuWinePrefix"));
    mnuWinePrefix->setEnabled(false);
    mnuWinePrefix->setVisible(false);
    connect(mnuRemoveLocal, &QAction::triggered, this, Guarded(this, [this] { mnuRemoveLocalClick(); }));
    connect(mnuVerifyLocal, &QAction::triggered, this, Guarded(this, [this] { mnuVerifyLocalClick(); }));
}

bool TFrameApp::InUse() {
    // The leave timer ticks on after the hover has ended; it holds the tile only while the leave is due.
    if (!FMouseHover)
        StopLeaveTimer();
    return FBusy > 0 || FMouseHover || FKeyFocus || timerFadeOut->isActive() || (PopupMenu && PopupMenu->isVisible()) ||
           (bLaunch && !bLaunch->isEnabled()) || (bInstall && !bInstall->isEnabled());
}

// Holds the tile while one of its actions runs: a question or a download lets the window go on, and a
// list lets go of the tiles it does not need.
class TFrameApp::TBusy {
public:
    explicit TBusy(TFrameApp* Tile) : FTile(Tile) { ++FTile->FBusy; }
    ~TBusy() { --FTile->FBusy; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TFrameApp* FTile;
};

void TFrameApp::SetCover(const QImage& Prepared) {
    if (!panelBase)
        return;
    if (!Prepared.isNull())
        imgCover->SetPicture(Prepared);
    else
        txtTitle->setVisible(true);
}

void TFrameApp::Rebind(TAppLibraryItem* Item, const QString& PublicKey) {
    Assert(Item != nullptr, QStringLiteral("A tile needs a game"), QStringLiteral("uFrameApp"));
    SetAppLibItem(Item);
    FPublicKey = PublicKey;
    FCatalogPageRequested = false;
    if (!panelBase)
        return;
    imgCover->SetPicture(QImage());
    imgCover->SetOpacity(FullOpacity);
    txtTitle->setVisible(false);
    ShowGame();
    // The controls are hidden: the hover ended before the tile could go.
    if (bLaunch)
        ShowReleaseNote();
    LoadCover();
}

// What the face says of the game: its name, and for a coming game its release date, fetched ahead of
// the first hover.
void TFrameApp::ShowGame() {
    txtTitle->setText(FAppLibItem->Name);
    if (FAppLibItem->Locked && !FAppLibItem->CatalogPage() && !FCatalogPageRequested)
        RequestCatalogPage(FPublicKey);
}

// The release note of a coming game: "..." until its catalog page is there.
void TFrameApp::ShowReleaseNote() {
    txtReleaseNote->setText(QStringLiteral("..."));
    if (!FAppLibItem->Locked)
        return;
    SetFont(txtReleaseNote, 10, false);
    if (FAppLibItem->CatalogPage())
        UpdateReleaseNote();
}

TFrameApp::~TFrameApp() { SetAppLibItem(nullptr); }

bool TFrameApp::event(QEvent* Event) {
    // Every new widget asks to be styled soon after its creation; under the style sheet that costs tens
    // of kilobytes. A tile without its face is never seen, and showing it styles it anyway.
    if (Event->type() == QEvent::PolishRequest && !panelBase)
        return true;
    return QWidget::event(Event);
}

QString TFrameApp::GetAppPublicKey() const { return FAppLibItem ? FAppLibItem->PublicKey : QString(); }

void TFrameApp::SetAppLibItem(TAppLibraryItem* Item) {
    const TNotifyEvent handler{this, StateChangeTag, [this](void* Sender) { AppStateChange(Sender); }};
    if (FAppLibItem)
        FAppLibItem->UnsubscribeOnStateChange(handler);
    FAppLibItem = Item;
    if (FAppLibItem)
        FAppLibItem->SubscribeOnStateChange(handler);
}

void TFrameApp::AppStateChange(void* Sender) {
    if (Sender != FAppLibItem)
        return;
    // A face on screen shows the new state at once (removed files, a queued install).
    if (FFaceShown)
        UpdateButtons();
}

void TFrameApp::RequestCatalogPage(const QString& PublicKey) {
    FCatalogPageRequested = true;
    QPointer<TFrameApp> self(this);
    TileWorkPool().start([self, PublicKey] {
        std::unique_ptr<TAppCatalogPage> page;
        try {
            page = TCatalogPageProvider().GetCatalogPage(PublicKey);
        } catch (...) {
            return; // the note stays "..."
        }
        if (!page)
            return;
        QueueOnMainThread([self, PublicKey, page = std::shared_ptr<TAppCatalogPage>(std::move(page))]() mutable {
            TAppLibraryItem* target = nullptr;
            try {
                target = AppsLibrary().FindItemByKey(PublicKey);
            } catch (const Exception&) {
                // No library loaded: the tile's own item takes the page.
            }
            // A list may have taken the tile for another game meanwhile.
            if (!target && self && self->FPublicKey == PublicKey)
                target = self->FAppLibItem;
            if (target && !target->isCatalogPageLoaded())
                target->SetCatalogPage(std::make_unique<TAppCatalogPage>(*page));
            if (self && self->bLaunch)
                self->UpdateReleaseNote();
        });
    });
}

void TFrameApp::SetCoverSource(TCoverSource* Source) { FCovers = Source; }

void TFrameApp::LoadCover() { (FCovers ? *FCovers : TCoverSource::Shared()).Request(this); }

void TFrameApp::UpdateReleaseNote() {
    BuildControls();
    if (!FAppLibItem || !FAppLibItem->CatalogPage())
        return;
    const QDateTime published = FAppLibItem->CatalogPage()->PublishedAt;
    txtReleaseNote->setText(QStringLiteral("Игра будет доступна ") +
                            FormatDate(published.date()));
}

// ---- hover --------------------------------------------------------------------------------------------

bool TFrameApp::eventFilter(QObject* watched, QEvent* event) {
    return RunGuardedOr(this, false, [&] {
        if (event->type() == QEvent::Enter)
            FrameMouseEnter();
        else if (event->type() == QEvent::Leave)
            FrameMouseLeave();
        return QWidget::eventFilter(watched, event);
    });
}

void TFrameApp::FrameMouseEnter() {
    BuildFace();
    StopLeaveTimer();
    SetMouseHover(true);
}

void TFrameApp::FrameMouseLeave() { StartLeaveTimer(); }

void TFrameApp::StartLeaveTimer() {
    if (timerOnLeave)
        return;
    timerOnLeave = new QTimer(this);
    timerOnLeave->setObjectName(QStringLiteral("timerOnLeave"));
    timerOnLeave->setInterval(150);
    connect(timerOnLeave, &QTimer::timeout, this, Guarded(timerOnLeave, [this] { timerOnLeaveTimer(); }));
    timerOnLeave->start();
}

void TFrameApp::StopLeaveTimer() {
    if (!timerOnLeave)
        return;
    timerOnLeave->stop();
    delete timerOnLeave;
    timerOnLeave = nullptr;
}

// Keeps ticking until the next mouse-enter frees it; later ticks change nothing.
void TFrameApp::timerOnLeaveTimer() { SetMouseHover(false); }

void TFrameApp::SetMouseHover(bool Value) {
    if (Value == FMouseHover)
        return;
    FMouseHover = Value;
    ShowHoverFace(FMouseHover || FKeyFocus);
}

namespace {

// A visible mark of the keyboard's place: the style sheet cannot draw it, the cover paints over the tile.
class TFocusFrame : public QWidget {
public:
    explicit TFocusFrame(QWidget* Parent) : QWidget(Parent) {
        setObjectName(QStringLiteral("FocusFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(QColor(0xe0, 0x74, 0x2b), 3));
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
};

} // namespace

void TFrameApp::SetKeyFocus(bool Value) {
    if (Value == FKeyFocus)
        return;
    FKeyFocus = Value;
    if (Value) {
        BuildFace();
        if (!FFocusFrame) {
            FFocusFrame = new TFocusFrame(this);
            FFocusFrame->setGeometry(rect());
        }
        FFocusFrame->raise();
    }
    if (FFocusFrame)
        FFocusFrame->setVisible(Value);
    ShowHoverFace(FMouseHover || FKeyFocus);
}

void TFrameApp::ShowHoverFace(bool Value) {
    if (Value == FFaceShown)
        return;
    BuildControls();
    FFaceShown = Value;
    if (Value) {
        txtTitle->setVisible(true);
        UpdateButtons();
        timerFadeOut->setInterval(10);
        FFadingIn = true;
    } else {
        txtTitle->setVisible(!imgCover->HasPicture());
        for (QWidget* w : {static_cast<QWidget*>(bLaunch), static_cast<QWidget*>(bStop),
                           static_cast<QWidget*>(txtPlayInfo), static_cast<QWidget*>(bInstall),
                           static_cast<QWidget*>(bCatalog), static_cast<QWidget*>(bInfo),
                           static_cast<QWidget*>(bScoreboards), static_cast<QWidget*>(txtReleaseNote)})
            w->setVisible(false);
        timerFadeOut->setInterval(20);
        FFadingIn = false;
    }
    timerFadeOut->start();
}

void TFrameApp::timerFadeInTimer() {
    if (!imgCover) {
        timerFadeOut->stop();
        return;
    }
    const int opacity = imgCover->Opacity() - FadeStep;
    if (opacity < DimmedOpacity) {
        timerFadeOut->stop();
        imgCover->SetOpacity(DimmedOpacity);
        return;
    }
    imgCover->SetOpacity(opacity);
}

void TFrameApp::timerFadeOutTimer() {
    if (!imgCover) {
        timerFadeOut->stop();
        return;
    }
    const int opacity = imgCover->Opacity() + FadeStep;
    if (opacity > FullOpacity) {
        timerFadeOut->stop();
        imgCover->SetOpacity(FullOpacity);
        return;
    }
    imgCover->SetOpacity(opacity);
}

QString ComingGameNote(const TAppLibraryItem* Item) {
    const QString game = Item && !Item->Name.isEmpty() ? QStringLiteral("Игра «%1»").arg(Item->Name)
                                                       : QStringLiteral("Игра");
    if (Item && Item->CatalogPage())
        return QStringLiteral("%1 будет доступна %2").arg(game, FormatDate(Item->CatalogPage()->PublishedAt.date()));
    return game + QStringLiteral(" пока недоступна");
}

TTileOffer TileOffer(TAppLibraryItem* Item, bool AllowCatalogPage) {
    TTileOffer offer;
    TAppConfig* config = Item->AppConfig();
    const bool installed = Item->isIntalled();
    // A running game offers to stop it instead of a second start.
    offer.Stop = installed && RunningGameSessions().IsRunning(Item->PublicKey);
    offer.Launch = installed && !offer.Stop;
    offer.Install = !installed && !Item->Locked;
    offer.InstallEnabled = !Item->isQueued();
    offer.Catalog = AllowCatalogPage;
    offer.ReleaseNote = Item->Locked;
    offer.Scoreboards = config && config->hasScoreboards() && !Item->Locked;
    offer.Info = installed && config && config->isInfoUrlAvailable();
    return offer;
}

QString GameStateText(TAppLibraryItem* Item) {
    const int total = Item->TotalDownloadSize(), done = Item->CurrentDownloadSize();
    const QString percent = total > 0 ? QStringLiteral(": %1%").arg(qBound(0, int(qint64(done) * 100 / total), 100)) : QString();
    if (Item->isIntalled()) {
        if (RunningGameSessions().IsRunning(Item->PublicKey))
            return QStringLiteral("Игра запущена");
        // An update downloads into an installed game.
        return total > 0 && done < total ? QStringLiteral("Обновляется") + percent : QStringLiteral("Установлена");
    }
    if (Item->isQueued())
        return total > 0 ? QStringLiteral("Устанавливается") + percent : QStringLiteral("Ожидает установки");
    if (Item->Locked)
        return Item->CatalogPage() ? QStringLiteral("Будет доступна ") + FormatDate(Item->CatalogPage()->PublishedAt.date())
                                   : QStringLiteral("Пока недоступна");
    return QStringLiteral("Доступна для установки");
}

void TFrameApp::UpdateButtons() {
    TAppLibraryItem* item = FAppLibItem;
    if (!item)
        return;
    BuildControls();
    TAppConfig* config = item->AppConfig();
    const TTileOffer offer = TileOffer(item, AllowCatalogPage);
    const bool running = offer.Stop;
    bInstall->setEnabled(offer.InstallEnabled);
    bLaunch->setVisible(offer.Launch);
    bInstall->setVisible(offer.Install);
    bCatalog->setVisible(offer.Catalog);
    txtReleaseNote->setVisible(offer.ReleaseNote);
    bScoreboards->setVisible(offer.Scoreboards);
    bInfo->setVisible(offer.Info);
    bStop->setVisible(offer.Stop);
    QString info;
    if (running) {
        info = QStringLiteral("Игра запущена");
    } else if (item->isIntalled() && config && !config->isFirstRun()) {
        const TPlayTime played = ReadPlayTime(config->GetUserPath());
        info = QStringLiteral("Последний запуск: %1").arg(FormatDate(config->LastPlayedTime().toLocalTime().date()));
        if (played.Recorded)
            info += QStringLiteral("\nВ игре: %1, последний сеанс: %2")
                        .arg(FormatPlayTime(played.TotalSeconds), FormatPlayTime(played.LastSeconds));
    }
    txtPlayInfo->setText(info);
    txtPlayInfo->setVisible(!info.isEmpty());
}

// ---- buttons ------------------------------------------------------------------------------------------

void TFrameApp::bLaunchClick() {
    const TBusy busy(this);
    StopIgnoredUntil = QDeadlineTimer(1000);
    BuildControls();
    bLaunch->setEnabled(false);
    struct TEnableAgain {
        QPointer<QPushButton> Button;
        ~TEnableAgain() {
            if (Button)
                Button->setEnabled(true);
        }
    } enableAgain{bLaunch};

    TAppLibraryItem* item = FAppLibItem;
    if (!item)
        return;
    if (item->isRecommedInfoNeeded() &&
        AskConfirmation(QStringLiteral("Это первый запуск.\rРекомендуется ознакомиться с информацией.\r\r"
                                       "Открыть важную информацию об игре?"))) {
        bInfoClick();
        if (TAppConfig* config = item->AppConfig())
            config->SaveLastPlayedTime();
        return;
    }
    // The launch is reported by the launcher once the game has started.
    LaunchApp(item);
}

void TFrameApp::bStopClick() {
    const TBusy busy(this);
    TAppLibraryItem* item = FAppLibItem;
    if (!item || !RunningGameSessions().IsRunning(item->PublicKey))
        return;
    if (!AskConfirmation(QStringLiteral("Остановить игру «%1»?\r\rНесохранённый прогресс будет потерян.")
                             .arg(item->Name.isEmpty() ? item->PublicKey : item->Name),
                         TDefaultAnswer::No))
        return;
    RunningGameSessions().Stop(item->PublicKey);
}

void TFrameApp::bInstallClick() {
    const TBusy busy(this);
    BuildControls();
    bInstall->setEnabled(false);
    const QString key = GetAppPublicKey();
    ReportInstallRequest(key);
    TAppsLibrary& library = AppsLibrary();
    TAppLibraryItem* item = library.FindItemByKey(key);
    if (!item) {
        // The game's details come from the service; a slow one must not freeze the window.
        std::unique_ptr<TAppLibraryItem> created;
        try {
            RunWithWaitBox(this, GameDetailsWaitText, [&] { created = TAppLibraryItem::CreateByPublicKey(key); });
        } catch (...) {
            if (bInstall)
                bInstall->setEnabled(true);
            throw;
        }
        // A link may have brought the same game in while we waited.
        item = library.FindItemByKey(key);
        if (!item)
            item = library.Items(library.Add(std::move(created)));
    }
    if (item->State() != lisInstalled)
        item->SetState(lisQueued);
    if (item->Path.isEmpty())
        item->Path = Lib::GetAppDir(key);
    SetAppLibItem(item);
    library.SaveToFile();
}

void TFrameApp::bScoreboardsClick() {
    const TBusy busy(this);
    if (FAppLibItem && FrameAppHooks().ShowScoreboards)
        FrameAppHooks().ShowScoreboards(this, FAppLibItem);
}

void TFrameApp::bInfoClick() {
    const TBusy busy(this);
    if (FAppLibItem && FrameAppHooks().ShowInfo)
        FrameAppHooks().ShowInfo(FAppLibItem);
}

void TFrameApp::bCatalogClick() {
    const TBusy busy(this);
    if (FAppLibItem && FrameAppHooks().ShowCatalogPage)
        FrameAppHooks().ShowCatalogPage(FAppLibItem, imgCover ? imgCover->Picture() : nullptr);
}

void TFrameApp::MainAction() {
    TAppLibraryItem* item = FAppLibItem;
    if (!item)
        return;
    BuildControls();
    if (item->isIntalled()) {
        if (RunningGameSessions().IsRunning(item->PublicKey))
            bStopClick();
        else if (bLaunch->isEnabled())
            bLaunchClick();
    } else if (item->Locked) {
        const TBusy busy(this);
        ShowInfo(ComingGameNote(item));
    } else if (bInstall->isEnabled()) {
        bInstallClick();
    }
}

// ---- pop-up menu --------------------------------------------------------------------------------------

void TFrameApp::contextMenuEvent(QContextMenuEvent* event) {
    RunGuarded(this, [&] {
        // The keyboard's menu request has no mouse place.
        OpenMenu(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(Width / 4, Height / 4))
                                                                 : event->globalPos());
        event->accept();
    });
}

void TFrameApp::OpenMenu(const QPoint& Where) {
    PopupMenuPopup();
    PopupMenu->popup(Where);
}

void TFrameApp::PopupMenuPopup() {
    BuildFace();
    BuildMenu();
    const bool installed = FAppLibItem && FAppLibItem->isIntalled();
    mnuRemoveLocal->setEnabled(installed);
    mnuVerifyLocal->setEnabled(installed);
    // A prefix takes hundreds of megabytes: the player sees what a Windows game costs besides its folder.
    const QString prefix = FAppLibItem ? OwnWinePrefix(FAppLibItem->PublicKey) : QString();
    mnuWinePrefix->setVisible(!prefix.isEmpty());
    if (!prefix.isEmpty())
        mnuWinePrefix->setText(QStringLiteral("Папка Wine игры: %1").arg(FormatByteSize(FolderDiskUsage(prefix))));
}

void TFrameApp::mnuRemoveLocalClick() {
    const TBusy busy(this);
    TAppLibraryItem* item = FAppLibItem;
    if (!item || !item->isIntalled())
        return;
    // The whole game folder goes, saves of the user's among it: only on a clear yes.
    if (!AskWarningConfirmation(QStringLiteral("Удалить игру «%1» с компьютера?\r\rПапка «%2» будет удалена "
                                               "со всем содержимым.")
                                    .arg(item->Name, QDir::toNativeSeparators(item->Path)),
                                TDefaultAnswer::No))
        return;
    item->SetState(lisNone);
    AppsLibrary().SaveToFile();
    RemoveGameFolder(item->Path);
    // The game's own Wine prefix holds what it saved outside its folder: it goes only on a second yes.
    const QString prefix = OwnWinePrefix(item->PublicKey);
    if (!prefix.isEmpty() &&
        AskConfirmation(QStringLiteral("Удалить и папку Wine игры «%1» (%2)?\r\rВ ней настройки Windows и то, что "
                                       "игра сохраняла вне своей папки. Общая папка Wine других игр останется.")
                            .arg(item->Name, FormatByteSize(FolderDiskUsage(prefix))),
                        TDefaultAnswer::No))
        RemoveOwnWinePrefix(item->PublicKey);
}

void TFrameApp::mnuVerifyLocalClick() {
    const TBusy busy(this);
    TAppLibraryItem* item = FAppLibItem;
    if (!item || !item->isIntalled())
        return;
    item->SetState(lisQueued);
    AppsLibrary().SaveToFile();
}
