#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QImage;
class QSize;
class TFrameApp;

// The cover of Resource for a tile of Size: fetched into the image cache when missing, decoded no larger
// than needed and prepared. Null when there is no readable picture; a download error reaches the caller.
// Worker threads.
QImage LoadTileCover(const QString& Resource, const QSize& Size, qreal DevicePixelRatio);

// Where tiles get their covers: read at tile size from the image cache on disk a few at a time, the
// tile its owner wants most first, and pushed into the tile once ready unless it shows another game by
// then. A list has one for its tiles and ranks them by their distance from the visible rows; a tile of
// no list uses the shared one.
class TCoverSource : public QObject {
    Q_OBJECT
public:
    explicit TCoverSource(QObject* Parent = nullptr);

    // The rank of a waiting tile, lowest first; without one, the order of asking.
    void SetRank(std::function<int(const TFrameApp*)> Rank) { FRank = std::move(Rank); }

    // A tile with its face wants the cover of the game it shows; asking again changes nothing.
    void Request(TFrameApp* Tile);
    // The tile no longer wants it (a cover already on its way is dropped if the tile shows another game).
    void Cancel(TFrameApp* Tile);
    void Clear() { FWanted.clear(); }
    // Starts the next covers while fewer than a few are on their way: after a scroll has changed the ranks.
    void Pump();

    // The source of the tiles that belong to no list.
    static TCoverSource& Shared();

private:
    QList<QPointer<TFrameApp>> FWanted;
    std::function<int(const TFrameApp*)> FRank;
    int FJobs = 0;
};
