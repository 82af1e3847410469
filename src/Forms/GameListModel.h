#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStringList>

class TAppLibraryItem;

// What the search compares: the text in lower case ("case folded"), with "ё" read as "е".
QString FoldForSearch(const QString& Text);
// The words of a search text, folded; an empty list finds everything.
QStringList SearchWords(const QString& Query);
// A name (folded) matches when it holds every word of the search.
bool MatchesSearch(const QString& FoldedName, const QStringList& Words);

// One game of a list: what the list needs of it without a widget.
struct TGameRecord {
    TAppLibraryItem* Item = nullptr; // owned elsewhere (the apps library, the catalog)
    QString Key;
    QString TileName; // the object name of its tile, unique in the list
    QString Folded;   // the name as the search compares it
};

// The games of a tile list, in the order they were added. Rows only ever come at the end (or all go at
// once), so a row keeps its game for as long as the list holds it.
class TGameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole { KeyRole = Qt::UserRole + 1, TileNameRole };

    explicit TGameListModel(QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    // Qt::DisplayRole and Qt::AccessibleTextRole: the game's name.
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

    int Count() const { return int(FRecords.size()); }
    const TGameRecord& Record(int Row) const { return FRecords[Row]; }
    // The record of an index of this model, null for any other.
    const TGameRecord* Record(const QModelIndex& Index) const;
    // The first row whose key equals PublicKey exactly, -1 when none.
    int Find(const QString& PublicKey) const;
    bool IsNameTaken(const QString& Name) const { return FNames.contains(Name); }

    // Adds the games at the end in one step; each tile is named NamePrefix + its key with "-" made "_",
    // made unique with a number when needed.
    void Append(const QList<TAppLibraryItem*>& Items, const QString& NamePrefix);
    void Clear();

private:
    QString UniqueName(const QString& NamePrefix, const QString& PublicKey) const;

    QList<TGameRecord> FRecords;
    QSet<QString> FNames;
};

// The games of a TGameListModel that the search lets through (any letter case, Cyrillic and Latin, "ё"
// found by "е", every word must occur), in the model's order.
class TGameSearchModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TGameSearchModel(TGameListModel* Games, QObject* Parent = nullptr);

    TGameListModel* Games() const { return FGames; }
    // Filters by Text; false when its words are those of the current search.
    bool SetSearch(const QString& Text);
    const QStringList& Words() const { return FWords; }

    int Count() const { return rowCount(); }
    // The model row of the Shown-th game let through; -1 out of range.
    int GameRow(int Shown) const;
    // The place among the games let through of model row Row; -1 when filtered out.
    int ShownRow(int Row) const;
    const TGameRecord& Record(int Shown) const { return FGames->Record(GameRow(Shown)); }
    // The record of an index of this model, null for any other.
    const TGameRecord* Record(const QModelIndex& Shown) const;

protected:
    bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;

private:
    TGameListModel* FGames;
    QStringList FWords;
};
