#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStringList>

class QLineEdit;
class QTimer;
class TFrameApp;

// What the search compares: the text in lower case ("case folded"), with "ё" read as "е".
QString FoldForSearch(const QString& Text);
// The words of a search text, folded; an empty list finds everything.
QStringList SearchWords(const QString& Query);
// A name (folded) matches when it holds every word of the search.
bool MatchesSearch(const QString& FoldedName, const QStringList& Words);

// A page of game tiles with its search field. Every game has its tile, but only the tiles near the
// visible rows are shown and hold their face and cover; the others are bare hidden frames, so a list of
// ten thousand games stays light. Covers are loaded a few at a time, nearest to the visible rows first.
class TTileList : public QScrollArea {
    Q_OBJECT
public:
    TTileList(QWidget* Parent, const QString& Name);
    ~TTileList() override;

    // "Поиск игр": typing filters the tiles by name; Esc clears it.
    QLineEdit* eSearch = nullptr;

    // Every tile, in the order they were added.
    const QList<TFrameApp*>& Tiles() const { return FTiles; }
    // The tiles the search lets through, in order.
    QList<TFrameApp*> ShownTiles() const;
    // The first tile whose key equals PublicKey exactly, shown or filtered out; null when none.
    TFrameApp* FindTile(const QString& PublicKey) const;
    bool IsNameTaken(const QString& Name) const { return FNames.contains(Name); }

    // Where new tiles are made: a hidden holder that keeps the tiles far from the visible rows. A tile
    // near them moves to the content widget; the holder keeps the others out of the way of the window's
    // search for the widget under the mouse, which walks every child of the content widget.
    QWidget* TileParent() const { return FStore; }
    // Takes a new tile (made on TileParent with its face left for later, and named) at the end of the
    // list, in its cell when the search lets it through. Arrange once the tiles of a batch are in.
    void AppendTile(TFrameApp* Tile);
    void DeleteTiles();

    // Lays out the tiles the search lets through as a grid of the first tile's cells, as many columns
    // as fit the visible width, then shows the tiles near the visible rows.
    void Arrange();

    // The tiles' side: a face was made, a cover is wanted or no longer wanted.
    void FaceBuilt(TFrameApp* Tile);
    void RequestCover(TFrameApp* Tile);
    void CancelCover(TFrameApp* Tile);
    // The list a tile belongs to, or null for a tile of no list.
    static TTileList* ListOf(const QWidget* Tile);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ApplySearch();
    void UpdateNear();
    void BuildMarginFaces();
    void StartCovers();

    void Park(TFrameApp* Tile);
    void Place(TFrameApp* Tile);

    QWidget* FStore = nullptr;
    QList<TFrameApp*> FTiles;
    QList<QString> FFolded;  // the folded name of each tile
    QList<int> FShown;       // positions in FTiles of the tiles the search lets through
    QSet<QString> FNames;
    QStringList FWords;
    QSet<TFrameApp*> FNear;  // tiles holding their face
    QList<QPointer<TFrameApp>> FMargin; // faces to make when the window is idle
    QTimer* FMarginTimer = nullptr;
    QList<QPointer<TFrameApp>> FCoverWanted;
    int FCoverJobs = 0;
    int FColumns = 1;
    int FCellWidth = 0;
    int FCellHeight = 0;
};
