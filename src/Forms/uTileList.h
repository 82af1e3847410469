#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStringList>

class QLineEdit;
class QTimer;
class TAppLibraryItem;
class TFrameApp;

// What the search compares: the text in lower case ("case folded"), with "ё" read as "е".
QString FoldForSearch(const QString& Text);
// The words of a search text, folded; an empty list finds everything.
QStringList SearchWords(const QString& Query);
// A name (folded) matches when it holds every word of the search.
bool MatchesSearch(const QString& FoldedName, const QStringList& Words);

// A page of game tiles with its search field. The list holds a light record per game; a game has a tile
// widget only while it is near the visible rows or in use (hovered, launching, handed out by FindTile), so
// a list of ten thousand games costs a few dozen tiles, taken again for the games that come into view.
// Covers are loaded a few at a time, nearest to the visible rows first.
class TTileList : public QScrollArea {
    Q_OBJECT
public:
    TTileList(QWidget* Parent, const QString& Name);
    ~TTileList() override;

    // "Поиск игр": typing filters the tiles by name; Esc clears it.
    QLineEdit* eSearch = nullptr;

    // The games of the list, shown or filtered out, in the order they were added.
    int Count() const { return int(FEntries.size()); }
    // The games the search lets through, in order.
    int ShownCount() const { return int(FShown.size()); }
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
    bool IsNameTaken(const QString& Name) const { return FNames.contains(Name); }

    // Adds a game at the end of the list, in its cell when the search lets it through; Name is its tile's
    // object name. Arrange once the games of a batch are in.
    void AppendTile(TAppLibraryItem* Item, const QString& Name);
    void DeleteTiles();

    // Lays out the games the search lets through as a grid of tile-sized cells, as many columns as fit
    // the visible width, then makes the tiles near the visible rows and lets the others go.
    void Arrange();

    // The tiles' side: a cover is wanted or no longer wanted.
    void RequestCover(TFrameApp* Tile);
    void CancelCover(TFrameApp* Tile);
    // The list a tile belongs to, or null for a tile of no list.
    static TTileList* ListOf(const QWidget* Tile);

protected:
    // The item a game's tile shows, asked each time a tile is made or taken for it: Item by default.
    virtual TAppLibraryItem* ShownItem(TAppLibraryItem* Item, const QString& PublicKey);
    // Tiles offer "Страница в Каталоге".
    bool FTilesOfferCatalogPage = false;

    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // One game: what the list needs without a widget.
    struct TEntry {
        TAppLibraryItem* Item = nullptr;
        QString Key;
        QString Name;
        QString Folded;  // the name as the search compares it
        int Cell = -1;   // its place among the games shown, -1 when filtered out
        TFrameApp* Tile = nullptr;
    };

    void ApplySearch();
    void UpdateNear();
    void BuildMarginFaces();
    void StartCovers();
    QPoint CellPlace(int Cell) const;
    TFrameApp* Materialize(int Index);
    void Release(int Index);

    QList<TEntry> FEntries;
    QList<int> FShown;  // positions in FEntries of the games the search lets through
    QSet<int> FLive;    // positions in FEntries of the games with a tile
    QSet<QString> FNames;
    QStringList FWords;
    QList<int> FMargin; // games whose tile and face are made when the window is idle
    QTimer* FMarginTimer = nullptr;
    QList<TFrameApp*> FSpare; // hidden tiles of no game, to be taken for the next one
    QList<QPointer<TFrameApp>> FCoverWanted;
    int FCoverJobs = 0;
    int FColumns = 1;
    int FNearFirst = 0; // the cells near the visible rows: [FNearFirst, FNearLast)
    int FNearLast = 0;
};

// Makes Frame a list of tiles: no frame, vertical scrolling only, an empty content widget.
void SetUpTileList(QScrollArea* Frame, const QString& Name);
// Lays out a tile list (TTileList::Arrange); anything else is left as it is.
void ArrangeTiles(QScrollArea* Frame);
// One scroll-bar step up for a positive delta, down otherwise, when the list can scroll; Handled is set
// only then.
void ScrollByWheel(QScrollArea* Frame, int WheelDelta, bool& Handled);
// Every tile of a tile list in order, made where missing: for a short list (a test, a screenshot).
QList<TFrameApp*> ListTiles(QScrollArea* Frame);
// Prefix + the key with "-" made "_", made unique among the list's tile names with a number when needed.
QString TileName(const TTileList* List, const QString& Prefix, const QString& PublicKey);
