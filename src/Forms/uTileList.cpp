#include "Forms/uTileList.h"

#include "Base/MainThread.h"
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
// The space between two cells.
constexpr int TileGap = 6;
// Tiles kept for the games that come into view next: about what a search or a long scroll lets go at once.
constexpr int MaxSpareTiles = 64;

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
    eSearch = new QLineEdit(this);
    eSearch->setObjectName(QStringLiteral("eSearch"));
    eSearch->setPlaceholderText(QStringLiteral("Поиск игр"));
    eSearch->setClearButtonEnabled(true);
    eSearch->installEventFilter(this);
    connect(eSearch, &QLineEdit::textChanged, this, Guarded(this, [this] { ApplySearch(); }));
    FMarginTimer = new QTimer(this);
    FMarginTimer->setSingleShot(true);
    FMarginTimer->setInterval(0);
    connect(FMarginTimer, &QTimer::timeout, this, Guarded(this, [this] { BuildMarginFaces(); }));
}

TTileList::~TTileList() = default;

QStringList TTileList::ShownKeys() const {
    QStringList keys;
    keys.reserve(FShown.size());
    for (int i : FShown)
        keys.append(FEntries[i].Key);
    return keys;
}

TFrameApp* TTileList::TileAt(int Index) { return Index >= 0 && Index < FEntries.size() ? Materialize(Index) : nullptr; }

TFrameApp* TTileList::ExistingShownTile(int Shown) const {
    return Shown >= 0 && Shown < FShown.size() ? FEntries[FShown[Shown]].Tile : nullptr;
}

int TTileList::TileWidgets() const { return int(FLive.size() + FSpare.size()); }

TFrameApp* TTileList::FindTile(const QString& PublicKey) {
    for (int i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Key == PublicKey) {
            // Found to be used: its buttons are there to be pressed.
            TFrameApp* tile = Materialize(i);
            tile->BuildControls();
            return tile;
        }
    return nullptr;
}

TAppLibraryItem* TTileList::ShownItem(TAppLibraryItem* Item, const QString&) { return Item; }

void TTileList::AppendTile(TAppLibraryItem* Item, const QString& Name) {
    TEntry entry;
    entry.Item = Item;
    entry.Key = Item ? Item->PublicKey : QString();
    entry.Name = Name;
    entry.Folded = FoldForSearch(Item ? Item->Name : QString());
    FNames.insert(Name);
    if (MatchesSearch(entry.Folded, FWords)) {
        entry.Cell = int(FShown.size());
        FShown.append(int(FEntries.size()));
    }
    FEntries.append(entry);
}

void TTileList::DeleteTiles() {
    QList<TFrameApp*> tiles;
    for (int i : std::as_const(FLive))
        tiles.append(FEntries[i].Tile);
    FEntries.clear();
    FShown.clear();
    FLive.clear();
    FNames.clear();
    FMargin.clear();
    FCoverWanted.clear();
    FNearFirst = FNearLast = 0;
    tiles += FSpare;
    FSpare.clear();
    qDeleteAll(tiles);
}

QPoint TTileList::CellPlace(int Cell) const {
    return {(Cell % FColumns) * (TFrameApp::Width + TileGap), (Cell / FColumns) * (TFrameApp::Height + TileGap)};
}

void TTileList::Arrange() {
    if (FEntries.isEmpty())
        return;
    const int clientWidth = viewport()->width();
    FColumns = qMax(1, clientWidth / (TFrameApp::Width + TileGap));
    for (int i : std::as_const(FLive))
        if (FEntries[i].Cell >= 0)
            FEntries[i].Tile->move(CellPlace(FEntries[i].Cell));
    const int rows = (int(FShown.size()) + FColumns - 1) / FColumns;
    widget()->resize(qMax(clientWidth, FColumns * (TFrameApp::Width + TileGap)), rows * (TFrameApp::Height + TileGap));
    UpdateNear();
}

void TTileList::ApplySearch() {
    const QStringList words = SearchWords(eSearch->text());
    if (words == FWords)
        return;
    FWords = words;
    FShown.clear();
    for (int i = 0; i < FEntries.size(); ++i) {
        TEntry& entry = FEntries[i];
        entry.Cell = MatchesSearch(entry.Folded, FWords) ? int(FShown.size()) : -1;
        if (entry.Cell >= 0)
            FShown.append(i);
    }
    verticalScrollBar()->setValue(0);
    Arrange();
}

// The tile of a game, when it has none a spare one taken for it or a new one: hidden, in its cell.
TFrameApp* TTileList::Materialize(int Index) {
    TEntry& entry = FEntries[Index];
    if (entry.Tile)
        return entry.Tile;
    TAppLibraryItem* shown = ShownItem(entry.Item, entry.Key);
    const bool spare = !FSpare.isEmpty();
    if (spare) {
        entry.Tile = FSpare.takeLast();
    } else {
        entry.Tile = new TFrameApp(widget(), shown, entry.Key, TFrameApp::TFace::WhenShown);
        entry.Tile->AllowCatalogPage = FTilesOfferCatalogPage;
    }
    entry.Tile->setObjectName(entry.Name);
    entry.Tile->hide();
    if (entry.Cell >= 0)
        entry.Tile->move(CellPlace(entry.Cell));
    if (spare)
        entry.Tile->Rebind(shown, entry.Key);
    FLive.insert(Index);
    return entry.Tile;
}

// A tile far from the visible rows is hidden, and lets its game go unless it is in use (one in use is
// tried again at the next pass). It waits as a spare for the next game that comes into view: a tile
// taken again costs far less than a new one, whose every widget must be styled.
void TTileList::Release(int Index) {
    TEntry& entry = FEntries[Index];
    TFrameApp* tile = entry.Tile;
    tile->hide();
    if (tile->InUse())
        return;
    CancelCover(tile);
    FLive.remove(Index);
    entry.Tile = nullptr;
    if (FSpare.size() < MaxSpareTiles)
        FSpare.append(tile);
    else
        tile->deleteLater(); // later: the tile may be in the middle of one of its own events
}

// Games in the visible rows get their tile and face now; those within one screen above and below get
// them when the window is idle; all others let their tile go.
void TTileList::UpdateNear() {
    int first = 0, last = 0, firstVisible = 0, lastVisible = 0;
    if (!FShown.isEmpty()) {
        const int cellHeight = TFrameApp::Height + TileGap;
        const int height = viewport()->height();
        const int top = verticalScrollBar()->value();
        const int count = int(FShown.size());
        first = qMin(count, qMax(0, (top - height) / cellHeight) * FColumns);
        last = qMin(count, ((top + 2 * height) / cellHeight + 1) * FColumns);
        firstVisible = qMin(count, (top / cellHeight) * FColumns);
        lastVisible = qMin(count, ((top + height) / cellHeight + 1) * FColumns);
    }
    FNearFirst = first;
    FNearLast = last;
    for (int index : QList<int>(FLive.cbegin(), FLive.cend())) {
        const int cell = FEntries[index].Cell;
        if (cell < first || cell >= last)
            Release(index);
    }
    for (int cell = firstVisible; cell < lastVisible; ++cell) {
        TFrameApp* tile = Materialize(FShown[cell]);
        tile->BuildFace();
        tile->show();
    }
    FMargin.clear();
    for (int cell = first; cell < last; ++cell) {
        if (cell >= firstVisible && cell < lastVisible)
            continue;
        const TFrameApp* tile = FEntries[FShown[cell]].Tile;
        if (!tile || !tile->HasFace() || tile->isHidden())
            FMargin.append(cell);
    }
    if (!FMargin.isEmpty())
        FMarginTimer->start();
    StartCovers();
}

void TTileList::BuildMarginFaces() {
    QElapsedTimer spent;
    spent.start();
    while (!FMargin.isEmpty() && spent.elapsed() < MarginBudgetMs) {
        const int cell = FMargin.takeFirst();
        if (cell < FNearFirst || cell >= FNearLast || cell >= FShown.size())
            continue;
        TFrameApp* tile = Materialize(FShown[cell]);
        tile->BuildFace();
        tile->show();
    }
    if (!FMargin.isEmpty())
        FMarginTimer->start();
}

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
        const QString key = tile->GetAppPublicKey();
        const QString resource = tile->AppLibItem() ? tile->AppLibItem()->GetCoverResource() : QString();
        const QSize size = tile->imgCover->size();
        const qreal ratio = devicePixelRatioF();
        const QPointer<TTileList> self(this);
        ++FCoverJobs;
        TileWorkPool().start([self, tile, key, resource, size, ratio] {
            QImage prepared;
            try {
                prepared = LoadTileCover(resource, size, ratio);
            } catch (...) {
                // No cover: the title stands in for it.
            }
            QueueOnMainThread([self, tile, key, prepared] {
                // The tile may have been taken for another game meanwhile.
                if (tile && tile->GetAppPublicKey() == key)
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
    const QWidget* content = Tile ? Tile->parentWidget() : nullptr;
    const QWidget* viewport = content ? content->parentWidget() : nullptr;
    auto* list = viewport ? qobject_cast<TTileList*>(viewport->parentWidget()) : nullptr;
    return list && list->widget() == content ? list : nullptr;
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

void SetUpTileList(QScrollArea* Frame, const QString& Name) {
    Frame->setObjectName(Name);
    Frame->setFrameShape(QFrame::NoFrame);
    Frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Frame->setWidgetResizable(false);
    Frame->verticalScrollBar()->setSingleStep(60);
    Frame->resize(451, 304);
    auto* content = new QWidget;
    content->setObjectName(Name + QStringLiteral("Content"));
    Frame->setWidget(content);
}

void ArrangeTiles(QScrollArea* Frame) {
    if (auto* list = qobject_cast<TTileList*>(Frame))
        list->Arrange();
}

void ScrollByWheel(QScrollArea* Frame, int WheelDelta, bool& Handled) {
    QScrollBar* bar = Frame->verticalScrollBar();
    if (Frame->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || bar->maximum() <= bar->minimum())
        return;
    bar->setValue(bar->value() + (WheelDelta > 0 ? -bar->singleStep() : bar->singleStep()));
    Handled = true;
}

QList<TFrameApp*> ListTiles(QScrollArea* Frame) {
    QList<TFrameApp*> tiles;
    if (auto* list = qobject_cast<TTileList*>(Frame))
        for (int i = 0; i < list->Count(); ++i)
            tiles.append(list->TileAt(i));
    return tiles;
}

QString TileName(const TTileList* List, const QString& Prefix, const QString& PublicKey) {
    QString key = PublicKey;
    const QString base = Prefix + key.replace(u'-', u'_');
    QString name = base;
    // Keys that differ only by "-" against "_" would share a name.
    for (int n = 2; List->IsNameTaken(name); ++n)
        name = base + QStringLiteral("_%1").arg(n);
    return name;
}
