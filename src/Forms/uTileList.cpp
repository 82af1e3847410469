#include "Forms/uTileList.h"

#include "App/MainThread.h"
#include "Forms/Debug.h"
#include "Forms/uFrameApp.h"
#include "Service/AppsLibrary.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

namespace {

constexpr int SearchBarHeight = 40;
// Covers fetched and prepared at once: enough to keep up with scrolling, few enough that the ones
// nearest to the visible rows come first.
constexpr int MaxCoverJobs = 3;
// How long one idle pass may spend making faces for the rows around the visible ones.
constexpr int MarginBudgetMs = 4;

} // namespace

QString FoldForSearch(const QString& Text) {
    QString folded = Text.toCaseFolded();
    folded.replace(u'ё', u'е');
    return folded;
}

QStringList SearchWords(const QString& Query) {
    return FoldForSearch(Query).simplified().split(u' ', Qt::SkipEmptyParts);
}

bool MatchesSearch(const QString& FoldedName, const QStringList& Words) {
    for (const QString& word : Words)
        if (!FoldedName.contains(word))
            return false;
    return true;
}

TTileList::TTileList(QWidget* Parent, const QString& Name) : QScrollArea(Parent) {
    SetUpTileList(this, Name);
    setViewportMargins(0, SearchBarHeight, 0, 0);
    FStore = new QWidget(this);
    FStore->setObjectName(Name + QStringLiteral("Store"));
    FStore->hide();
    eSearch = new QLineEdit(this);
    eSearch->setObjectName(QStringLiteral("eSearch"));
    eSearch->setPlaceholderText(QStringLiteral("Поиск игр"));
    eSearch->setClearButtonEnabled(true);
    eSearch->installEventFilter(this);
    connect(eSearch, &QLineEdit::textChanged, this, UserAction(this, [this] { ApplySearch(); }));
    FMarginTimer = new QTimer(this);
    FMarginTimer->setSingleShot(true);
    FMarginTimer->setInterval(0);
    connect(FMarginTimer, &QTimer::timeout, this, UserAction(this, [this] { BuildMarginFaces(); }));
}

TTileList::~TTileList() = default;

QList<TFrameApp*> TTileList::ShownTiles() const {
    QList<TFrameApp*> tiles;
    tiles.reserve(FShown.size());
    for (int i : FShown)
        tiles.append(FTiles[i]);
    return tiles;
}

TFrameApp* TTileList::FindTile(const QString& PublicKey) const {
    for (TFrameApp* tile : FTiles)
        if (tile->GetAppPublicKey() == PublicKey)
            return tile;
    return nullptr;
}

void TTileList::AppendTile(TFrameApp* Tile) {
    Park(Tile);
    const int index = int(FTiles.size());
    FTiles.append(Tile);
    FFolded.append(FoldForSearch(Tile->AppLibItem() ? Tile->AppLibItem()->Name : QString()));
    FNames.insert(Tile->objectName());
    if (!MatchesSearch(FFolded.last(), FWords))
        return;
    FShown.append(index);
    if (FCellWidth > 0) {
        const int k = int(FShown.size()) - 1;
        Tile->move((k % FColumns) * FCellWidth, (k / FColumns) * FCellHeight);
    }
}

void TTileList::DeleteTiles() {
    const QList<TFrameApp*> tiles = FTiles;
    FTiles.clear();
    FFolded.clear();
    FShown.clear();
    FNames.clear();
    FNear.clear();
    FMargin.clear();
    FCoverWanted.clear();
    qDeleteAll(tiles);
}

void TTileList::Arrange() {
    if (FTiles.isEmpty())
        return;
    const TFrameApp* first = FShown.isEmpty() ? FTiles.first() : FTiles[FShown.first()];
    FCellWidth = first->width() + 6;
    FCellHeight = first->height() + 6;
    const int clientWidth = viewport()->width();
    FColumns = qMax(1, clientWidth / FCellWidth);
    for (int k = 0; k < FShown.size(); ++k)
        FTiles[FShown[k]]->move((k % FColumns) * FCellWidth, (k / FColumns) * FCellHeight);
    const int rows = (int(FShown.size()) + FColumns - 1) / FColumns;
    widget()->resize(qMax(clientWidth, FColumns * FCellWidth), rows * FCellHeight);
    UpdateNear();
}

void TTileList::ApplySearch() {
    const QStringList words = SearchWords(eSearch->text());
    if (words == FWords)
        return;
    FWords = words;
    FShown.clear();
    for (int i = 0; i < FTiles.size(); ++i)
        if (MatchesSearch(FFolded[i], FWords))
            FShown.append(i);
    verticalScrollBar()->setValue(0);
    Arrange();
}

// Tiles in the visible rows get their face now; those within one screen above and below get it when
// the window is idle; all others lose it. A tile in use keeps its face until a later pass.
void TTileList::UpdateNear() {
    QSet<TFrameApp*> near;
    QList<TFrameApp*> visible;
    QList<QPointer<TFrameApp>> margin;
    const int height = viewport()->height();
    if (!FShown.isEmpty() && FCellHeight > 0) {
        const int top = verticalScrollBar()->value();
        const int firstRow = qMax(0, (top - height) / FCellHeight);
        const int lastRow = (top + 2 * height) / FCellHeight;
        const int firstVisible = top / FCellHeight;
        const int lastVisible = (top + height) / FCellHeight;
        for (int row = firstRow; row <= lastRow; ++row)
            for (int column = 0; column < FColumns; ++column) {
                const int k = row * FColumns + column;
                if (k >= FShown.size())
                    break;
                TFrameApp* tile = FTiles[FShown[k]];
                near.insert(tile);
                if (row >= firstVisible && row <= lastVisible)
                    visible.append(tile);
                else if (!tile->HasFace() || tile->isHidden())
                    margin.append(tile);
            }
    }
    for (TFrameApp* tile : std::as_const(FNear))
        if (!near.contains(tile)) {
            Park(tile);
            if (!tile->DropFace())
                near.insert(tile); // tried again at the next pass
        }
    FNear = near;
    for (TFrameApp* tile : visible) {
        tile->BuildFace();
        Place(tile);
    }
    FMargin = margin;
    if (!FMargin.isEmpty())
        FMarginTimer->start();
    StartCovers();
}

void TTileList::BuildMarginFaces() {
    QElapsedTimer spent;
    spent.start();
    while (!FMargin.isEmpty() && spent.elapsed() < MarginBudgetMs) {
        const QPointer<TFrameApp> tile = FMargin.takeFirst();
        if (!tile || !FNear.contains(tile.data()))
            continue;
        tile->BuildFace();
        Place(tile);
    }
    if (!FMargin.isEmpty())
        FMarginTimer->start();
}

// Hidden, in the holder; the place in the grid is kept.
void TTileList::Park(TFrameApp* Tile) {
    Tile->hide();
    if (Tile->parentWidget() != FStore) {
        const QPoint place = Tile->pos();
        Tile->setParent(FStore);
        Tile->move(place);
    }
}

void TTileList::Place(TFrameApp* Tile) {
    if (Tile->parentWidget() != widget()) {
        const QPoint place = Tile->pos();
        Tile->setParent(widget());
        Tile->move(place);
    }
    Tile->show();
}

void TTileList::FaceBuilt(TFrameApp* Tile) { FNear.insert(Tile); }

void TTileList::RequestCover(TFrameApp* Tile) {
    if (!FCoverWanted.contains(Tile))
        FCoverWanted.append(Tile);
    StartCovers();
}

void TTileList::CancelCover(TFrameApp* Tile) { FCoverWanted.removeAll(Tile); }

// One cover after another for the tile nearest to the middle of the visible rows; a cover is handed
// to its tile before the next one starts, so pictures never pile up faster than they are shown.
void TTileList::StartCovers() {
    const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
    while (FCoverJobs < MaxCoverJobs && !FCoverWanted.isEmpty()) {
        int best = -1;
        int bestDistance = 0;
        for (int i = 0; i < FCoverWanted.size(); ++i) {
            TFrameApp* tile = FCoverWanted[i];
            if (!tile || !tile->HasFace()) {
                FCoverWanted.removeAt(i--);
                continue;
            }
            const int distance = qAbs(tile->y() + tile->height() / 2 - middle);
            if (best < 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        if (best < 0)
            return;
        const QPointer<TFrameApp> tile = FCoverWanted.takeAt(best);
        const QString resource = tile->AppLibItem() ? tile->AppLibItem()->GetCoverResource() : QString();
        const QSize size = tile->imgCover->size();
        const qreal ratio = devicePixelRatioF();
        const QPointer<TTileList> self(this);
        ++FCoverJobs;
        TileWorkPool().start([self, tile, resource, size, ratio] {
            QImage prepared;
            try {
                prepared = LoadTileCover(resource, size, ratio);
            } catch (...) {
                // No cover: the title stands in for it.
            }
            QueueOnMainThread([self, tile, prepared] {
                if (tile)
                    tile->SetCover(prepared);
                if (self) {
                    --self->FCoverJobs;
                    self->StartCovers();
                }
            });
        });
    }
}

TTileList* TTileList::ListOf(const QWidget* Tile) {
    const QWidget* parent = Tile ? Tile->parentWidget() : nullptr;
    if (!parent)
        return nullptr;
    if (auto* list = qobject_cast<TTileList*>(parent->parentWidget()); list && list->FStore == parent)
        return list;
    const QWidget* viewport = parent->parentWidget();
    auto* list = viewport ? qobject_cast<TTileList*>(viewport->parentWidget()) : nullptr;
    return list && list->widget() == parent ? list : nullptr;
}

void TTileList::resizeEvent(QResizeEvent* Event) {
    QScrollArea::resizeEvent(Event);
    eSearch->setGeometry(8, 6, qMax(100, qMin(360, width() - 16)), SearchBarHeight - 12);
}

void TTileList::scrollContentsBy(int Dx, int Dy) {
    QScrollArea::scrollContentsBy(Dx, Dy);
    UpdateNear();
}

bool TTileList::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eSearch && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape && !eSearch->text().isEmpty()) {
        eSearch->clear();
        return true;
    }
    return QScrollArea::eventFilter(Watched, Event);
}
