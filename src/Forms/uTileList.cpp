#include "Forms/uTileList.h"

#include "Forms/CoverSource.h"
#include "Forms/Debug.h"
#include "Forms/uFrameApp.h"
#include "Service/AppsLibrary.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

namespace {

constexpr int SearchBarHeight = 40;
// How long one idle pass may spend making faces for the rows around the visible ones.
constexpr int MarginBudgetMs = 4;
// The space between two cells.
constexpr int TileGap = 6;
// Tiles kept for the games that come into view next: about what a search or a long scroll lets go at once.
constexpr int MaxSpareTiles = 64;

} // namespace

TTileList::TTileList(QWidget* Parent, const QString& Name) : QScrollArea(Parent) {
    SetUpTileList(this, Name);
    setViewportMargins(0, SearchBarHeight, 0, 0);
    FGames = new TGameListModel(this);
    FShown = new TGameSearchModel(FGames, this);
    connect(FGames, &QAbstractItemModel::rowsInserted, this,
            Guarded(this, [this](const QModelIndex&, int First, int Last) { GamesInserted(First, Last); }));
    connect(FGames, &QAbstractItemModel::modelAboutToBeReset, this, Guarded(this, [this] { DropTiles(); }));
    FCovers = new TCoverSource(this);
    // The tile nearest to the middle of the visible rows first.
    FCovers->SetRank([this](const TFrameApp* Tile) {
        const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
        return qAbs(Tile->y() + Tile->height() / 2 - middle);
    });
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
    keys.reserve(ShownCount());
    for (int shown = 0; shown < ShownCount(); ++shown)
        keys.append(FShown->Record(shown).Key);
    return keys;
}

TFrameApp* TTileList::TileAt(int Index) { return Index >= 0 && Index < Count() ? Materialize(Index) : nullptr; }

TFrameApp* TTileList::ExistingShownTile(int Shown) const {
    const int row = FShown->GameRow(Shown);
    return row >= 0 ? FTiles[row] : nullptr;
}

int TTileList::TileWidgets() const { return int(FLive.size() + FSpare.size()); }

TFrameApp* TTileList::FindTile(const QString& PublicKey) {
    const int row = FGames->Find(PublicKey);
    if (row < 0)
        return nullptr;
    // Found to be used: its buttons are there to be pressed.
    TFrameApp* tile = Materialize(row);
    tile->BuildControls();
    return tile;
}

TAppLibraryItem* TTileList::ShownItem(TAppLibraryItem* Item, const QString&) { return Item; }

void TTileList::AppendTiles(const QList<TAppLibraryItem*>& Items, const QString& NamePrefix) {
    FGames->Append(Items, NamePrefix);
}

void TTileList::GamesInserted(int First, int Last) {
    FTiles.insert(First, Last - First + 1, nullptr);
    if (First == FTiles.size() - (Last - First + 1))
        return;
    // Rows in between: the tiles after them have moved down.
    FLive.clear();
    for (int row = 0; row < FTiles.size(); ++row)
        if (FTiles[row])
            FLive.insert(row);
}

void TTileList::DeleteTiles() { FGames->Clear(); }

// The games go: so do their tiles, spare ones too.
void TTileList::DropTiles() {
    QList<TFrameApp*> tiles;
    for (int row : std::as_const(FLive))
        tiles.append(FTiles[row]);
    FTiles.clear();
    FLive.clear();
    FMargin.clear();
    FCovers->Clear();
    FNearFirst = FNearLast = 0;
    tiles += FSpare;
    FSpare.clear();
    qDeleteAll(tiles);
}

QPoint TTileList::CellPlace(int Cell) const {
    return {(Cell % FColumns) * (TFrameApp::Width + TileGap), (Cell / FColumns) * (TFrameApp::Height + TileGap)};
}

void TTileList::Arrange() {
    if (Count() == 0)
        return;
    const int clientWidth = viewport()->width();
    FColumns = qMax(1, clientWidth / (TFrameApp::Width + TileGap));
    for (int row : std::as_const(FLive))
        if (const int cell = FShown->ShownRow(row); cell >= 0)
            FTiles[row]->move(CellPlace(cell));
    const int rows = (ShownCount() + FColumns - 1) / FColumns;
    widget()->resize(qMax(clientWidth, FColumns * (TFrameApp::Width + TileGap)), rows * (TFrameApp::Height + TileGap));
    UpdateNear();
}

void TTileList::ApplySearch() {
    if (!FShown->SetSearch(eSearch->text()))
        return;
    verticalScrollBar()->setValue(0);
    Arrange();
}

// The tile of a game, when it has none a spare one taken for it or a new one: hidden, in its cell.
TFrameApp* TTileList::Materialize(int Row) {
    if (FTiles[Row])
        return FTiles[Row];
    const TGameRecord& game = FGames->Record(Row);
    TAppLibraryItem* shown = ShownItem(game.Item, game.Key);
    const bool spare = !FSpare.isEmpty();
    TFrameApp* tile;
    if (spare) {
        tile = FSpare.takeLast();
    } else {
        tile = new TFrameApp(widget(), shown, game.Key, TFrameApp::TFace::WhenShown);
        tile->AllowCatalogPage = FTilesOfferCatalogPage;
        tile->SetCoverSource(FCovers);
    }
    FTiles[Row] = tile;
    tile->setObjectName(game.TileName);
    tile->hide();
    if (const int cell = FShown->ShownRow(Row); cell >= 0)
        tile->move(CellPlace(cell));
    if (spare)
        tile->Rebind(shown, game.Key);
    FLive.insert(Row);
    return tile;
}

// A tile far from the visible rows is hidden, and lets its game go unless it is in use (one in use is
// tried again at the next pass). It waits as a spare for the next game that comes into view: a tile
// taken again costs far less than a new one, whose every widget must be styled.
void TTileList::Release(int Row) {
    TFrameApp* tile = FTiles[Row];
    tile->hide();
    if (tile->InUse())
        return;
    FCovers->Cancel(tile);
    FLive.remove(Row);
    FTiles[Row] = nullptr;
    if (FSpare.size() < MaxSpareTiles)
        FSpare.append(tile);
    else
        tile->deleteLater(); // later: the tile may be in the middle of one of its own events
}

// Games in the visible rows get their tile and face now; those within one screen above and below get
// them when the window is idle; all others let their tile go.
void TTileList::UpdateNear() {
    int first = 0, last = 0, firstVisible = 0, lastVisible = 0;
    const int count = ShownCount();
    if (count > 0) {
        const int cellHeight = TFrameApp::Height + TileGap;
        const int height = viewport()->height();
        const int top = verticalScrollBar()->value();
        first = qMin(count, qMax(0, (top - height) / cellHeight) * FColumns);
        last = qMin(count, ((top + 2 * height) / cellHeight + 1) * FColumns);
        firstVisible = qMin(count, (top / cellHeight) * FColumns);
        lastVisible = qMin(count, ((top + height) / cellHeight + 1) * FColumns);
    }
    FNearFirst = first;
    FNearLast = last;
    for (int row : QList<int>(FLive.cbegin(), FLive.cend())) {
        const int cell = FShown->ShownRow(row);
        if (cell < first || cell >= last)
            Release(row);
    }
    for (int cell = firstVisible; cell < lastVisible; ++cell) {
        TFrameApp* tile = Materialize(FShown->GameRow(cell));
        tile->BuildFace();
        tile->show();
    }
    FMargin.clear();
    for (int cell = first; cell < last; ++cell) {
        if (cell >= firstVisible && cell < lastVisible)
            continue;
        const TFrameApp* tile = FTiles[FShown->GameRow(cell)];
        if (!tile || !tile->HasFace() || tile->isHidden())
            FMargin.append(cell);
    }
    if (!FMargin.isEmpty())
        FMarginTimer->start();
    FCovers->Pump();
}

void TTileList::BuildMarginFaces() {
    QElapsedTimer spent;
    spent.start();
    while (!FMargin.isEmpty() && spent.elapsed() < MarginBudgetMs) {
        const int cell = FMargin.takeFirst();
        if (cell < FNearFirst || cell >= FNearLast || cell >= ShownCount())
            continue;
        TFrameApp* tile = Materialize(FShown->GameRow(cell));
        tile->BuildFace();
        tile->show();
    }
    if (!FMargin.isEmpty())
        FMarginTimer->start();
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
