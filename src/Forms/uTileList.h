#pragma once

#include "Forms/GameListModel.h"

#include <QList>
#include <QScrollArea>
#include <QSet>
#include <QStringList>

class QLabel;
class QLineEdit;
class QTimer;
class TAppLibraryItem;
class TCoverSource;
class TFrameApp;

// A page of game tiles with its search field. The games are the rows of Games(), those the search lets
// through the rows of Shown(); the page lays them out as a grid and gives a tile widget only to the games
// near the visible rows or in use (hovered, launching, handed out by FindTile), so a list of ten thousand
// games costs a few dozen tiles, taken again for the games that come into view. Its cover source brings
// the covers of those tiles, nearest to the visible rows first.
class TTileList : public QScrollArea {
    Q_OBJECT
public:
    TTileList(QWidget* Parent, const QString& Name);
    ~TTileList() override;

    // "Поиск игр": typing filters the tiles by name; Esc clears it.
    QLineEdit* eSearch = nullptr;

    // Its tiles offer "Страница в Каталоге".
    bool TilesOfferCatalogPage() const { return FTilesOfferCatalogPage; }
    // The games of the list, shown or filtered out, in the order they were added.
    TGameListModel* Games() const { return FGames; }
    // The games the search lets through, in order.
    TGameSearchModel* Shown() const { return FShown; }
    int Count() const { return FGames->Count(); }
    int ShownCount() const { return FShown->Count(); }
    QStringList ShownKeys() const;
    // The tile of the game at Index, made (hidden unless it is near the visible rows) when it has none. A
    // tile the list does not need goes again at a later pass once it is not in use: keep no pointer.
    TFrameApp* TileAt(int Index);
    // The tile of the Shown-th game the search lets through, or null when it has none now.
    TFrameApp* ExistingShownTile(int Shown) const;
    // The tile widgets that exist now, spare ones included.
    int TileWidgets() const;
    // The tile of the first game whose key equals PublicKey exactly, shown or filtered out (made when it
    // has none, as TileAt), with all its controls; null when none.
    TFrameApp* FindTile(const QString& PublicKey);

    // Adds games at the end of the list, in their cells when the search lets them through; a tile's object
    // name is NamePrefix and its key. Arrange once the games of a batch are in.
    void AppendTiles(const QList<TAppLibraryItem*>& Items, const QString& NamePrefix);
    void DeleteTiles();

    // The keyboard's place: the Shown-th game the search lets through, -1 when none. It is a game, not a
    // tile, so it survives scrolling; its tile is kept while the list has the focus.
    int Current() const;
    // Moves the keyboard's place to the Shown-th game, scrolling it into view; its tile shows the focus
    // while the list has it.
    void SetCurrent(int Shown);
    // The tile of the keyboard's place, null when none.
    TFrameApp* CurrentTile() const;
    // The item the Shown-th game's tile shows (in the catalog the library's item of an installed game).
    TAppLibraryItem* ShownItemAt(int Shown);
    // Where the Shown-th game's cell is in the list's content widget.
    QRect CellRect(int Shown) const;
    // The tile of the Shown-th game with all its controls, made when it has none; null out of range.
    TFrameApp* ShownTile(int Shown);
    // "Ничего не найдено" while a search lets no game through; null until first needed.
    QLabel* txtNoMatch = nullptr;

    // Lays out the games the search lets through as a grid of tile-sized cells, as many columns as fit
    // the visible width, then makes the tiles near the visible rows and lets the others go.
    void Arrange();

protected:
    // The item a game's tile shows, asked each time a tile is made or taken for it: Item by default.
    virtual TAppLibraryItem* ShownItem(TAppLibraryItem* Item, const QString& PublicKey);
    // Tiles offer "Страница в Каталоге".
    bool FTilesOfferCatalogPage = false;

    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    void ApplySearch();
    void GamesInserted(int First, int Last);
    void DropTiles();
    void UpdateNear();
    void BuildMarginFaces();
    QPoint CellPlace(int Cell) const;
    TFrameApp* Materialize(int Row);
    void Release(int Row);
    void SetCurrent(int Shown, bool Scroll);
    void ShowCurrent(bool Focused);
    void ShowNoMatch();
    int FirstVisibleCell() const;

    TGameListModel* FGames = nullptr;
    TGameSearchModel* FShown = nullptr;
    TCoverSource* FCovers = nullptr;
    QList<TFrameApp*> FTiles; // by row of FGames: the game's tile, null when it has none
    QSet<int> FLive;          // rows of FGames with a tile
    QList<int> FMargin;       // cells whose tile and face are made when the window is idle
    QTimer* FMarginTimer = nullptr;
    QList<TFrameApp*> FSpare; // hidden tiles of no game, to be taken for the next one
    int FColumns = 1;
    int FNearFirst = 0; // the cells near the visible rows: [FNearFirst, FNearLast)
    int FNearLast = 0;
    int FCurrent = -1; // row of FGames of the keyboard's place, -1 when none
};

// Lets screen readers see every game of a tile list as a list item, tile or not (once per program).
void InstallTileListAccessibility();
// The index of the Shown-th game among the children of List's accessible interface.
int TileListAccessibleChild(const TTileList* List, int Shown);

// Makes Frame a list of tiles: no frame, vertical scrolling only, an empty content widget.
void SetUpTileList(QScrollArea* Frame, const QString& Name);
// Lays out a tile list (TTileList::Arrange); anything else is left as it is.
void ArrangeTiles(QScrollArea* Frame);
// One scroll-bar step up for a positive delta, down otherwise, when the list can scroll; Handled is set
// only then.
void ScrollByWheel(QScrollArea* Frame, int WheelDelta, bool& Handled);
// Every tile of a tile list in order, made where missing: for a short list (a test, a screenshot).
QList<TFrameApp*> ListTiles(QScrollArea* Frame);
