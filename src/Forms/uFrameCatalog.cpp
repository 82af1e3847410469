/*
 * Fills the catalog page from a download made on the tile thread pool. LoadLibrary shows a loading
 * label and downloads and parses the catalog in the background. It then hands the result to the
 * main thread in steps: store the items, add tiles in batches, and finish by hiding the label and
 * showing the failure panel if needed. FLoading stops a second load from starting while one runs.
 * FFailed makes the page try again when it is shown or when "Повторить" is pressed. A catalog game
 * that is also in the local library takes its values into the local item.
 */
#include "Forms/uFrameCatalog.h"

#include "Forms/Debug.h"
#include "Forms/Probe.h"
#include "Service/Net/HttpExceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/User.h"
#include "Forms/uFrameApp.h"
#include "Lib/Json.h"
#include "Service/AppsLibrary.h"
#include "Service/Net/FileDownloader.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QThreadPool>
#include <QWheelEvent>

namespace {

void DownloadCatalogFile(const QString& FileName) {
    TFileDownloader downloader;
    downloader.EnableJsonApiGet();
    downloader.MaxSize = CatalogSizeCap;
    downloader.DownloadFile(CatalogUrl(), FileName);
}

} // namespace

std::unique_ptr<TAppsLibrary> DownloadCatalog() {
    const QString fileName = MetaPath() + QStringLiteral("catalog.json");
    try {
        DownloadCatalogFile(fileName);
    } catch (const EDownloadException& e) {
        // Only a 401 leads to a new login; any other download error goes to the caller unchanged.
        if (e.StatusCode != 401)
            throw;
        RunOnMainThread([] {
            CurrentUser().ResetToken();
            if (FrameAppHooks().ShowLogin)
                FrameAppHooks().ShowLogin();
        });
        // The retry is not caught, so a second failure of any kind, 401 included, propagates.
        DownloadCatalogFile(fileName);
    }
    ProbeMark("catalog-downloaded");
    const TJsonValue doc = ParseJson(ReadUtf8TextFile(fileName));
    return TJsonLibraryItemsListConverter::CreateListFromJson(SafeJsonData(doc, jvObject).MemberCopy(QStringLiteral("data")));
}

TFrameCatalog::TFrameCatalog(QWidget* AOwner) : TTileList(AOwner, QStringLiteral("FrameCatalog")) {
    FTilesOfferCatalogPage = true;
    setAccessibleName(QStringLiteral("Каталог"));
    txtLoading = new QLabel(QStringLiteral("Загрузка каталога игр…"), viewport());
    txtLoading->setObjectName(QStringLiteral("txtLoading"));
    txtLoading->setAlignment(Qt::AlignCenter);
    txtLoading->hide();
    LoadLibrary();
}

TFrameCatalog::~TFrameCatalog() {
    // Tiles refer to the catalog's items: they go first.
    DeleteTiles();
    Apps.reset();
}

void TFrameCatalog::LoadLibrary() {
    // A load already running is not doubled, whether the request comes from a show, the retry
    // button or the constructor.
    if (FLoading)
        return;
    FLoading = true;
    FLoaded = false;
    // A panel left from an earlier failure is hidden while the new attempt runs.
    ShowFailed(false);
    txtLoading->setGeometry(viewport()->rect());
    txtLoading->show();
    txtLoading->raise();
    // The pointer turns null if the frame is deleted while the download runs; every main-thread
    // step checks it before touching the frame.
    QPointer<TFrameCatalog> self(this);
    TileWorkPool().start([self] {
        std::unique_ptr<TAppsLibrary> apps;
        bool failed = false;
        try {
            apps = DownloadCatalog();
        } catch (...) {
            // Said on the page, which tries again when asked or shown again.
            failed = true;
        }
        // count stays 0 when the download failed or the frame is gone, so no tile batches are
        // queued.
        int count = 0;
        RunOnMainThread([&] {
            if (!self)
                return;
            self->FFailed = failed;
            if (failed)
                return;
            self->Apps = std::move(apps);
            count = self->Apps ? self->Apps->Count() : 0;
        });
        // The tiles come in batches, each laid out at once: the first screen shows while the rest is made,
        // and the window answers between batches.
        constexpr int Batch = 200;
        // For 450 games the batches are [0,200), [200,400) and [400,450).
        for (int first = 0; first < count; first += Batch)
            RunOnMainThread([&] {
                if (!self)
                    return;
                self->AddTiles(first, qMin(count, first + Batch));
                ArrangeTiles(self);
            });
        // This last step always runs, also after a failure, so FLoading is cleared and a later
        // retry is possible.
        RunOnMainThread([&] {
            if (!self)
                return;
            self->FLoaded = true;
            self->FLoading = false;
            self->txtLoading->hide();
            self->ShowFailed(self->FFailed);
            self->FrameResize();
        });
    });
}

void TFrameCatalog::ShowFailed(bool Failed) {
    if (!Failed) {
        if (panelFailed != nullptr)
            panelFailed->hide();
        return;
    }
    // The panel is made at the first failure and reused; later failures only resize and show it.
    if (panelFailed == nullptr) {
        panelFailed = new QWidget(viewport());
        panelFailed->setObjectName(QStringLiteral("panelFailed"));
        auto* layout = new QVBoxLayout(panelFailed);
        layout->addStretch(1);
        txtFailed = new QLabel(QStringLiteral("Не удалось загрузить каталог игр.\nПроверьте подключение к "
                                              "интернету и попробуйте ещё раз."),
                               panelFailed);
        txtFailed->setObjectName(QStringLiteral("txtFailed"));
        txtFailed->setAlignment(Qt::AlignCenter);
        txtFailed->setWordWrap(true);
        bRetry = new QPushButton(QStringLiteral("Повторить"), panelFailed);
        bRetry->setObjectName(QStringLiteral("bRetry"));
        layout->addWidget(txtFailed);
        layout->addWidget(bRetry, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        connect(bRetry, &QPushButton::clicked, this, Guarded(bRetry, [this] { LoadLibrary(); }));
    }
    panelFailed->setGeometry(viewport()->rect());
    panelFailed->show();
    panelFailed->raise();
}

void TFrameCatalog::showEvent(QShowEvent* event) {
    RunGuarded(this, [&] {
        QScrollArea::showEvent(event);
        // A failed page retries on each show, unless a load is already on its way.
        if (FFailed && !FLoading)
            LoadLibrary();
    });
}

void TFrameCatalog::AddTiles(int First, int Last) {
    if (!Apps)
        return;
    QList<TAppLibraryItem*> items;
    // Last is clamped to the catalog's size, so a batch end past the end adds no missing items.
    for (int i = First; i < qMin(Last, Apps->Count()); ++i) {
        TAppLibraryItem* item = Apps->Items(i);
        // A local item takes over the catalog's values.
        if (TAppLibraryItem* shown = ShownItem(item, item->PublicKey); shown != item)
            shown->UpdateFrom(*item);
        // The catalog's own item is passed on even when a local item exists; the local one has
        // only been updated from it.
        items.append(item);
    }
    AppendTiles(items, QStringLiteral("FrameAppCatalog"));
}

// A game that is in the local library is shown by its library item, whenever its tile is made.
TAppLibraryItem* TFrameCatalog::ShownItem(TAppLibraryItem* Item, const QString& PublicKey) {
    try {
        // A lookup that throws Exception is treated like a key that is not in the local library.
        if (TAppLibraryItem* local = AppsLibrary().FindItemByKey(PublicKey))
            return local;
    } catch (const Exception&) {
        // No local library: the catalog's own item is shown.
    }
    return Item;
}

TFrameApp* TFrameCatalog::FindAppFrame(const QString& PublicKey) { return FindTile(PublicKey); }

void TFrameCatalog::OnMouseScroll(int WheelDelta, bool& Handled) { ScrollByWheel(this, WheelDelta, Handled); }

void TFrameCatalog::FrameResize() { ArrangeTiles(this); }

void TFrameCatalog::resizeEvent(QResizeEvent* event) {
    RunGuarded(this, [&] {
        TTileList::resizeEvent(event);
        if (panelFailed != nullptr)
            panelFailed->setGeometry(viewport()->rect());
        txtLoading->setGeometry(viewport()->rect());
        FrameResize();
    });
}

void TFrameCatalog::wheelEvent(QWheelEvent* event) {
    RunGuarded(this, [&] {
        bool handled = false;
        OnMouseScroll(event->angleDelta().y(), handled);
        // An unhandled wheel event is left unaccepted, so Qt passes it on to the parent widget.
        event->setAccepted(handled);
    });
}
