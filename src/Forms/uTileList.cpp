/*
 * Shows the games of a list as a scrolling grid of tiles with a search line above it, and keeps
 * tile widgets only for the games near the view. FGames holds every game as a row, FShown is the
 * search-filtered order of those rows (cells), and FTiles maps each row to its tile or null. FLive
 * holds the rows that have a tile, and FSpare holds unbound tiles kept for reuse. Arrange and
 * scrolling lead to UpdateNear, which decides which rows get a tile now, later when idle, or not
 * at all.
 */
#include "Forms/uTileList.h"

#include "Forms/CoverSource.h"
#include "Forms/Debug.h"
#include "Forms/uFrameApp.h"
#include "Service/AppsLibrary.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

namespace {

// The viewport's top margin leaves room for eSearch, which is placed over that strip in
// resizeEvent.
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
    setFocusPolicy(Qt::StrongFocus);
    InstallTileListAccessibility();
    setViewportMargins(0, SearchBarHeight, 0, 0);
    FGames = new TGameListModel(this);
    // FShown filters FGames. Rows are indexes into FGames, cells are indexes into the filtered
    // order, and GameRow and ShownRow convert between the two.
    FShown = new TGameSearchModel(FGames, this);
    connect(FGames, &QAbstractItemModel::rowsInserted, this,
            Guarded(this, [this](const QModelIndex&, int First, int Last) { GamesInserted(First, Last); }));
    // Tiles are dropped before a reset removes the games they show.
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
    eSearch->setAccessibleName(QStringLiteral("Поиск игр"));
    eSearch->setClearButtonEnabled(true);
    // The filter catches Esc and Down on the search line; see eventFilter.
    eSearch->installEventFilter(this);
    connect(eSearch, &QLineEdit::textChanged, this, Guarded(this, [this] { ApplySearch(); }));
    // A single-shot 0 ms timer runs BuildMarginFaces once pending events are handled. It is
    // started again for as long as margin cells remain.
    FMarginTimer = new QTimer(this);
    FMarginTimer->setSingleShot(true);
    FMarginTimer->setInterval(0);
    connect(FMarginTimer, &QTimer::timeout, this, Guarded(this, [this] { BuildMarginFaces(); }));
}

TTileList::~TTileList() = default;

// Keys come in shown order, so a search narrows the list.
QStringList TTileList::ShownKeys() const {
    QStringList keys;
    keys.reserve(ShownCount());
    for (int shown = 0; shown < ShownCount(); ++shown)
        keys.append(FShown->Record(shown).Key);
    return keys;
}

// Index is a row in FGames, not a shown cell. The tile is made if it is missing; an index out of
// range gives null.
TFrameApp* TTileList::TileAt(int Index) { return Index >= 0 && Index < Count() ? Materialize(Index) : nullptr; }

// Never makes a tile: the result is null when the cell maps to no row or its row has no tile.
TFrameApp* TTileList::ExistingShownTile(int Shown) const {
    const int row = FShown->GameRow(Shown);
    return row >= 0 ? FTiles[row] : nullptr;
}

int TTileList::TileWidgets() const { return int(FLive.size() + FSpare.size()); }

TFrameApp* TTileList::FindTile(const QString& PublicKey) {
    // The search is by key over all games, including those the search hides.
    const int row = FGames->Find(PublicKey);
    if (row < 0)
        return nullptr;
    // Found to be used: its buttons are there to be pressed.
    TFrameApp* tile = Materialize(row);
    tile->BuildControls();
    return tile;
}

// Returns the item unchanged. Materialize and ShownItemAt get a tile's item through this call.
TAppLibraryItem* TTileList::ShownItem(TAppLibraryItem* Item, const QString&) { return Item; }

void TTileList::AppendTiles(const QList<TAppLibraryItem*>& Items, const QString& NamePrefix) {
    FGames->Append(Items, NamePrefix);
}

void TTileList::GamesInserted(int First, int Last) {
    // Example: 10 rows, with rows 3 to 4 inserted. FTiles grows to 12, and a current row 5 becomes
    // 7.
    FTiles.insert(First, Last - First + 1, nullptr);
    if (FCurrent >= First)
        FCurrent += Last - First + 1;
    // With rows 10 to 11 appended to what are now 12 rows, 12 − 2 = 10 = First: no existing row
    // moved, and FLive stays valid.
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
    // Live tiles are gathered by row before the tables are cleared, so every tile, spare or live,
    // is deleted once.
    QList<TFrameApp*> tiles;
    for (int row : std::as_const(FLive))
        tiles.append(FTiles[row]);
    FTiles.clear();
    FLive.clear();
    FMargin.clear();
    FCurrent = -1;
    FCovers->Clear();
    // Zero bounds and an empty FMargin make any BuildMarginFaces pass already queued do nothing.
    FNearFirst = FNearLast = 0;
    tiles += FSpare;
    FSpare.clear();
    qDeleteAll(tiles);
}

QRect TTileList::CellRect(int Shown) const { return {CellPlace(Shown), QSize(TFrameApp::Width, TFrameApp::Height)}; }

TFrameApp* TTileList::ShownTile(int Shown) {
    if (Shown < 0 || Shown >= ShownCount())
        return nullptr;
    TFrameApp* tile = Materialize(FShown->GameRow(Shown));
    tile->BuildControls();
    return tile;
}

QPoint TTileList::CellPlace(int Cell) const {
    // Example with 3 columns: cell 7 is in column 1 of row 2, at x = Width + 6 and y = 2 × (Height
    // + 6).
    return {(Cell % FColumns) * (TFrameApp::Width + TileGap), (Cell / FColumns) * (TFrameApp::Height + TileGap)};
}

void TTileList::Arrange() {
    if (Count() == 0)
        return;
    const int clientWidth = viewport()->width();
    // A viewport narrower than one cell still gets one column.
    FColumns = qMax(1, clientWidth / (TFrameApp::Width + TileGap));
    for (int row : std::as_const(FLive))
        if (const int cell = FShown->ShownRow(row); cell >= 0)
            FTiles[row]->move(CellPlace(cell));
    // The row count rounds up: 10 shown games in 4 columns make 3 rows.
    const int rows = (ShownCount() + FColumns - 1) / FColumns;
    // The content is at least as wide as the viewport. Its height covers every row, which sets the
    // scroll range.
    widget()->resize(qMax(clientWidth, FColumns * (TFrameApp::Width + TileGap)), rows * (TFrameApp::Height + TileGap));
    UpdateNear();
}

void TTileList::ApplySearch() {
    // A false return from SetSearch leaves the list, the current place and the scroll as they are.
    if (!FShown->SetSearch(eSearch->text()))
        return;
    // The keyboard comes back to the first game found.
    if (TFrameApp* tile = CurrentTile())
        tile->SetKeyFocus(false);
    FCurrent = -1;
    verticalScrollBar()->setValue(0);
    Arrange();
    ShowNoMatch();
}

void TTileList::ShowNoMatch() {
    // The label appears only when games exist but the search hides them all; an empty list shows
    // none. The label is made on first need and kept after that.
    const bool none = ShownCount() == 0 && Count() > 0;
    if (!none && !txtNoMatch)
        return;
    if (!txtNoMatch) {
        txtNoMatch = new QLabel(QStringLiteral("Ничего не найдено"), viewport());
        txtNoMatch->setObjectName(QStringLiteral("txtNoMatch"));
        txtNoMatch->setAlignment(Qt::AlignCenter);
    }
    txtNoMatch->setGeometry(0, 0, viewport()->width(), 80);
    txtNoMatch->setVisible(none);
    // The focus moves to the search line so typing can go on.
    if (none && hasFocus())
        eSearch->setFocus(Qt::OtherFocusReason);
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

// ---- keyboard -----------------------------------------------------------------------------------------

int TTileList::Current() const { return FCurrent >= 0 ? FShown->ShownRow(FCurrent) : -1; }

// Also null when the current row's tile was released far from the view; ShowCurrent makes it
// again.
TFrameApp* TTileList::CurrentTile() const { return FCurrent >= 0 ? FTiles[FCurrent] : nullptr; }

TAppLibraryItem* TTileList::ShownItemAt(int Shown) {
    const TGameRecord& game = FShown->Record(Shown);
    return ShownItem(game.Item, game.Key);
}

int TTileList::FirstVisibleCell() const {
    // Gives the first cell of the topmost row that is even partly visible. It is clamped to the
    // last cell, and is −1 when nothing is shown.
    const int cell = verticalScrollBar()->value() / (TFrameApp::Height + TileGap) * FColumns;
    return qMin(cell, ShownCount() - 1);
}

void TTileList::SetCurrent(int Shown) { SetCurrent(Shown, true); }

void TTileList::SetCurrent(int Shown, bool Scroll) {
    // Shown is a cell; the place is stored as its row, so it survives a search that moves the
    // cell.
    if (Shown < 0 || Shown >= ShownCount())
        return;
    const int row = FShown->GameRow(Shown);
    if (row != FCurrent) {
        if (TFrameApp* old = CurrentTile())
            old->SetKeyFocus(false);
        FCurrent = row;
    }
    const QPoint place = CellPlace(Shown);
    if (Scroll)
        ensureVisible(place.x() + TFrameApp::Width / 2, place.y() + TFrameApp::Height / 2, TFrameApp::Width / 2,
                  TFrameApp::Height / 2 + TileGap);
    // The place moves even without the focus; the tile shows the focus only while the list has it.
    ShowCurrent(hasFocus());
}

// The tile of the keyboard's place shows the focus while the list has it, and a screen reader hears of it.
void TTileList::ShowCurrent(bool Focused) {
    if (FCurrent < 0)
        return;
    // The tile is made, and when focused also faced and shown, because its cell may lie outside
    // the band that UpdateNear has filled.
    TFrameApp* tile = Materialize(FCurrent);
    if (Focused) {
        tile->BuildFace();
        tile->show();
    }
    tile->SetKeyFocus(Focused);
    if (Focused) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        // The screen reader is told the shown cell, not the row.
        focus.setChild(TileListAccessibleChild(this, Current()));
        QAccessible::updateAccessibility(&focus);
    }
}

void TTileList::focusInEvent(QFocusEvent* Event) {
    RunGuarded(this, [&] {
        QScrollArea::focusInEvent(Event);
        if (ShownCount() == 0)
            return;
        int cell = Current();
        const bool mouse = Event->reason() == Qt::MouseFocusReason;
        if (mouse) {
            // A click lands on a tile, which takes no focus itself: the list's place follows the click.
            const QPoint at = widget()->mapFromGlobal(QCursor::pos());
            const int column = at.x() / (TFrameApp::Width + TileGap);
            // Example: in a 4-column grid, a click in the second row and third column gives 1 × 4
            // + 2 = cell 6. A click in a gap counts as the cell to its left or above it. A click
            // past the last column, or below the last game, keeps the old place.
            const int clicked = at.y() / (TFrameApp::Height + TileGap) * FColumns + column;
            if (at.x() >= 0 && at.y() >= 0 && column < FColumns && clicked < ShownCount())
                cell = clicked;
        }
        // A click never scrolls the list under the mouse.
        SetCurrent(cell >= 0 ? cell : FirstVisibleCell(), !mouse);
    });
}

void TTileList::focusOutEvent(QFocusEvent* Event) {
    RunGuarded(this, [&] {
        QScrollArea::focusOutEvent(Event);
        // The tile's own menu keeps its face up.
        if (Event->reason() != Qt::PopupFocusReason)
            if (TFrameApp* tile = CurrentTile())
                tile->SetKeyFocus(false);
    });
}

void TTileList::contextMenuEvent(QContextMenuEvent* Event) {
    RunGuarded(this, [&] {
        TFrameApp* tile = CurrentTile();
        // Mouse menus go to the base class. A keyboard menu opens the current tile's menu a
        // quarter of the way into the tile, and does not open it again if it is already up.
        if (Event->reason() != QContextMenuEvent::Keyboard || !tile) {
            QScrollArea::contextMenuEvent(Event);
            return;
        }
        if (!tile->PopupMenu || !tile->PopupMenu->isVisible())
            tile->OpenMenu(tile->mapToGlobal(QPoint(TFrameApp::Width / 4, TFrameApp::Height / 4)));
        Event->accept();
    });
}

void TTileList::keyPressEvent(QKeyEvent* Event) {
    RunGuarded(this, [&] {
        const int count = ShownCount();
        const int cell = Current();
        // One page is the number of whole rows the viewport holds, at least one, times the column
        // count.
        const int pageCells = qMax(1, viewport()->height() / (TFrameApp::Height + TileGap)) * FColumns;
        // Shift does not count, so capital letters still go to the search.
        const bool plain = !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        int target = -1;
        switch (Event->key()) {
        case Qt::Key_Left: target = qMax(0, cell - 1); break;
        case Qt::Key_Right: target = qMin(count - 1, cell + 1); break;
        case Qt::Key_Up:
            // Up from the first row moves to the search line.
            if (cell < FColumns) {
                eSearch->setFocus(Qt::OtherFocusReason);
                Event->accept();
                return;
            }
            target = cell - FColumns;
            break;
        case Qt::Key_Down:
            // From the last full row to the last game of a shorter one below.
            if (cell / FColumns < (count - 1) / FColumns)
                target = qMin(count - 1, cell + FColumns);
            else
                target = cell;
            break;
        case Qt::Key_Home: target = 0; break;
        case Qt::Key_End: target = count - 1; break;
        case Qt::Key_PageUp: target = qMax(0, cell - pageCells); break;
        case Qt::Key_PageDown: target = qMin(count - 1, cell + pageCells); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (TFrameApp* tile = CurrentTile(); tile && hasFocus())
                tile->MainAction();
            Event->accept();
            return;
        case Qt::Key_Menu:
        case Qt::Key_F10:
            // F10 counts only with Shift and no other modifier; otherwise it falls through like
            // any other key.
            if (Event->key() == Qt::Key_F10 && Event->modifiers() != Qt::ShiftModifier)
                break;
            if (TFrameApp* tile = CurrentTile())
                tile->OpenMenu(tile->mapToGlobal(QPoint(TFrameApp::Width / 4, TFrameApp::Height / 4)));
            Event->accept();
            return;
        case Qt::Key_Delete:
            // Delete acts only on an installed game, and the event is taken either way.
            if (TFrameApp* tile = CurrentTile(); tile && tile->AppLibItem() && tile->AppLibItem()->isIntalled())
                tile->mnuRemoveLocalClick();
            Event->accept();
            return;
        default: break;
        }
        // Without a current place, navigation keys fall through to the letter check and then to
        // QScrollArea.
        if (target >= 0 && cell >= 0) {
            SetCurrent(target);
            Event->accept();
            return;
        }
        // A letter typed on the list is meant for the search.
        if (plain && !Event->text().isEmpty() && Event->text().at(0).isPrint()) {
            eSearch->setFocus(Qt::OtherFocusReason);
            // The key event itself is passed on, so the first letter typed is not lost.
            QCoreApplication::sendEvent(eSearch, Event);
            return;
        }
        QScrollArea::keyPressEvent(Event);
    });
}

// The tile of a game, when it has none a spare one taken for it or a new one: hidden, in its cell.
TFrameApp* TTileList::Materialize(int Row) {
    // A row's tile, once made, is reused as long as it is not released.
    if (FTiles[Row])
        return FTiles[Row];
    const TGameRecord& game = FGames->Record(Row);
    TAppLibraryItem* shown = ShownItem(game.Item, game.Key);
    const bool spare = !FSpare.isEmpty();
    TFrameApp* tile;
    if (spare) {
        tile = FSpare.takeLast();
    } else {
        // Only new tiles get AllowCatalogPage and the cover source; a spare keeps the values from
        // when it was made.
        tile = new TFrameApp(widget(), shown, game.Key, TFrameApp::TFace::WhenShown);
        tile->AllowCatalogPage = FTilesOfferCatalogPage;
        tile->SetCoverSource(FCovers);
    }
    FTiles[Row] = tile;
    tile->setObjectName(game.TileName);
    tile->hide();
    // A game the search hides gets a tile but keeps its old place.
    if (const int cell = FShown->ShownRow(Row); cell >= 0)
        tile->move(CellPlace(cell));
    // A spare is rebound to this game only after it has been renamed, hidden and moved.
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
    // Pending cover work for the tile is cancelled before the tile can serve another game.
    FCovers->Cancel(tile);
    FLive.remove(Row);
    FTiles[Row] = nullptr;
    // Spares are capped at MaxSpareTiles; any tile beyond that is deleted.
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
        // Example with 200 px rows (tile plus gap), top 1000, a 600 px viewport and 4 columns:
        // near cells run from 8 to 48, visible ones from 20 to 36. The qMax turns a negative top −
        // height into row 0.
        first = qMin(count, qMax(0, (top - height) / cellHeight) * FColumns);
        last = qMin(count, ((top + 2 * height) / cellHeight + 1) * FColumns);
        firstVisible = qMin(count, (top / cellHeight) * FColumns);
        lastVisible = qMin(count, ((top + height) / cellHeight + 1) * FColumns);
    }
    FNearFirst = first;
    FNearLast = last;
    // The loop runs over a copy, because Release removes rows from FLive during it.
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
    // Only near cells outside the visible band that still lack a shown, faced tile are queued for
    // the idle passes.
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
    // Each pass spends about 4 ms at most. Cells that left the band through a scroll, or that are
    // past the end after a search, are skipped.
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
    if (txtNoMatch)
        txtNoMatch->resize(viewport()->width(), txtNoMatch->height());
    // The search line sits 8 px in from the left and is between 100 and 360 px wide; a 300 px list
    // gives 284.
    eSearch->setGeometry(8, 6, qMax(100, qMin(360, width() - 16)), SearchBarHeight - 12);
}

void TTileList::scrollContentsBy(int Dx, int Dy) {
    QScrollArea::scrollContentsBy(Dx, Dy);
    // Every scroll step rebinds tiles to the new band.
    UpdateNear();
}

bool TTileList::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eSearch && Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        // Esc clears a search that has text; with empty text it is passed on.
        if (key == Qt::Key_Escape && !eSearch->text().isEmpty()) {
            eSearch->clear();
            return true;
        }
        if (key == Qt::Key_Down && ShownCount() > 0) {
            // Down moves into the list, where focusInEvent picks the current cell and scrolls to
            // it.
            setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QScrollArea::eventFilter(Watched, Event);
}

void SetUpTileList(QScrollArea* Frame, const QString& Name) {
    Frame->setObjectName(Name);
    Frame->setFrameShape(QFrame::NoFrame);
    Frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is not sized to the viewport; Arrange sizes it.
    Frame->setWidgetResizable(false);
    // ScrollByWheel moves by this single step.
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
    // Nothing happens, and Handled is left as it was, when the list has no vertical bar or nothing
    // to scroll.
    if (Frame->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || bar->maximum() <= bar->minimum())
        return;
    // Each wheel event moves one single step, whatever the size of the delta.
    bar->setValue(bar->value() + (WheelDelta > 0 ? -bar->singleStep() : bar->singleStep()));
    Handled = true;
}

QList<TFrameApp*> ListTiles(QScrollArea* Frame) {
    QList<TFrameApp*> tiles;
    // This makes a tile for every game, near the view or not.
    if (auto* list = qobject_cast<TTileList*>(Frame))
        for (int i = 0; i < list->Count(); ++i)
            tiles.append(list->TileAt(i));
    return tiles;
}
