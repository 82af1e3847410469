/*
 * Holds the game list as records with a unique tile name and a folded name worked out once, and
 * filters it by search words through a proxy. TGameListModel appends whole batches and clears in
 * one reset; TGameSearchModel folds the query the same way as the names and keeps a row when every
 * word is a substring of its folded name. GameRow and ShownRow translate between shown and list
 * rows, giving -1 out of range.
 */
#include "Forms/GameListModel.h"

#include "Service/AppsLibrary.h"

// Case folding plus ё to е, applied to names and queries alike, so Ёлка and елка match.
QString FoldForSearch(const QString& Text) {
    QString folded = Text.toCaseFolded();
    folded.replace(u'ё', u'е');
    return folded;
}

QStringList SearchWords(const QString& Query) {
    // simplified trims and collapses whitespace: "  Half   Life " gives half and life, and a blank
    // query gives an empty list.
    return FoldForSearch(Query).simplified().split(u' ', Qt::SkipEmptyParts);
}

// An empty word list matches every name, so a blank search shows all games.
bool MatchesSearch(const QString& FoldedName, const QStringList& Words) {
    for (const QString& word : Words)
        if (!FoldedName.contains(word))
            return false;
    return true;
}

// ---- TGameListModel -----------------------------------------------------------------------------------

TGameListModel::TGameListModel(QObject* Parent) : QAbstractListModel(Parent) {}

int TGameListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : Count(); }

QVariant TGameListModel::data(const QModelIndex& Index, int Role) const {
    const TGameRecord* record = Record(Index);
    if (!record)
        return {};
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return record->Item ? record->Item->Name : QString();
    case KeyRole:
        return record->Key;
    case TileNameRole:
        return record->TileName;
    default:
        return {};
    }
}

const TGameRecord* TGameListModel::Record(const QModelIndex& Index) const {
    // Rejects indexes of another model and rows past the end, which a stale index can hold after
    // Clear.
    if (!Index.isValid() || Index.model() != this || Index.row() >= FRecords.size())
        return nullptr;
    return &FRecords[Index.row()];
}

int TGameListModel::Find(const QString& PublicKey) const {
    for (int i = 0; i < FRecords.size(); ++i)
        if (FRecords[i].Key == PublicKey)
            return i;
    return -1;
}

QString TGameListModel::UniqueName(const QString& NamePrefix, const QString& PublicKey) const {
    QString key = PublicKey;
    // replace works on the copy, leaving PublicKey untouched: prefix t and key a-b give t_a_b,
    // then t_a_b_2, t_a_b_3 while those are taken.
    const QString base = NamePrefix + key.replace(u'-', u'_');
    QString name = base;
    // Keys that differ only by "-" against "_" would share a name.
    for (int n = 2; FNames.contains(name); ++n)
        name = base + QStringLiteral("_%1").arg(n);
    return name;
}

void TGameListModel::Append(const QList<TAppLibraryItem*>& Items, const QString& NamePrefix) {
    if (Items.isEmpty())
        return;
    // One insertion for the whole batch: the search model maps each insertion over all its rows.
    beginInsertRows(QModelIndex(), Count(), Count() + int(Items.size()) - 1);
    FRecords.reserve(FRecords.size() + Items.size());
    for (TAppLibraryItem* item : Items) {
        TGameRecord record;
        record.Item = item;
        // A null item gets an empty key and name but still takes a unique tile name.
        record.Key = item ? item->PublicKey : QString();
        record.TileName = UniqueName(NamePrefix, record.Key);
        record.Folded = FoldForSearch(item ? item->Name : QString());
        FNames.insert(record.TileName);
        FRecords.append(std::move(record));
    }
    endInsertRows();
}

void TGameListModel::Clear() {
    beginResetModel();
    FRecords.clear();
    FNames.clear();
    endResetModel();
}

// ---- TGameSearchModel ---------------------------------------------------------------------------------

TGameSearchModel::TGameSearchModel(TGameListModel* Games, QObject* Parent)
    : QSortFilterProxyModel(Parent), FGames(Games) {
    setSourceModel(Games);
}

bool TGameSearchModel::SetSearch(const QString& Text) {
    QStringList words = SearchWords(Text);
    // false tells the caller nothing changed, so a change of case or spacing alone does not
    // refilter.
    if (words == FWords)
        return false;
    FWords = std::move(words);
    // Not invalidateFilter(): that takes every run of rows out one by one, each time mapping all of them
    // again, which for ten thousand games scattered by a search costs far more than filtering anew.
    invalidate();
    return true;
}

int TGameSearchModel::GameRow(int Shown) const {
    if (Shown < 0 || Shown >= rowCount())
        return -1;
    return mapToSource(index(Shown, 0)).row();
}

int TGameSearchModel::ShownRow(int Row) const {
    if (Row < 0 || Row >= FGames->Count())
        return -1;
    return mapFromSource(FGames->index(Row, 0)).row();
}

const TGameRecord* TGameSearchModel::Record(const QModelIndex& Shown) const {
    return Shown.model() == this ? FGames->Record(mapToSource(Shown)) : nullptr;
}

bool TGameSearchModel::filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const {
    return !SourceParent.isValid() && MatchesSearch(FGames->Record(SourceRow).Folded, FWords);
}
