/*
 * Compares dotted version texts and queues update tasks for installed library items whose remote
 * metadata carries a newer version. IsNewerVersion drops trailing zero parts and compares the rest
 * numerically. CheckItem filters by state, asks MetaProvider for the item's metadata, and hands
 * newer ones to the subclass. The subclass builds a task whose action syncs the item's files
 * through a fresh manager.
 */
#include "Service/Updates/Checker.h"

#include "Service/Install/AppManager.h"
#include "Service/Install/ComponentManager.h"
#include "Service/Install/Tasks.h"

#include <QStringList>

namespace {

QStringList VersionParts(const QString& Version) {
    QStringList parts;
    // An empty text would split into one empty part that VersionNumber rejects, so it stays an
    // empty list instead.
    if (!Version.isEmpty())
        parts = Version.split(QLatin1Char('.'));
    while (!parts.isEmpty() && parts.back() == QLatin1String("0"))
        parts.removeLast();
    return parts;
}

qint64 VersionNumber(const QString& Part, const QString& Version) {
    bool ok = false;
    const qint64 n = Part.toLongLong(&ok, 10);
    // The trimmed comparison refuses parts with surrounding spaces even where the conversion
    // itself would accept them.
    if (!ok || Part.trimmed() != Part)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value (version \"%2\")").arg(Part, Version));
    return n;
}

} // namespace

bool IsNewerVersion(const QString& Candidate, const QString& Current) {
    // Compared by value: missing parts count as 0, so "3" is newer than "2.9.9", "2.0" newer than "1.9",
    // and a missing version ("" or "0.0.0.0") is older than any real one.
    const QStringList candidate = VersionParts(Candidate);
    const QStringList current = VersionParts(Current);
    const qsizetype n = qMax(candidate.size(), current.size());
    // Example: "2.10" against "2.9" gives 2 = 2, then 10 > 9, so newer. "2.9" against "2.9.0"
    // leaves both as [2, 9], and the loop ends false.
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 a = i < candidate.size() ? VersionNumber(candidate[i], Candidate) : 0;
        const qint64 b = i < current.size() ? VersionNumber(current[i], Current) : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

TAbstractUpdatesChecker::TAbstractUpdatesChecker(const QString& ItemType)
    : MetaProvider(std::make_unique<TMetaProvider>(ItemType)), FItemType(ItemType) {}

TAbstractUpdatesChecker::~TAbstractUpdatesChecker() = default;

void TAbstractUpdatesChecker::CheckItem(const TGenericLibraryItem& Item) {
    // Only installed items are checked; any other state leaves no task.
    if (Item.State() != lisInstalled)
        return;
    try {
        const TMetaTranslator meta(MetaProvider->GetRemoteMeta(Item.PublicKey));
        if (IsNewerVersion(meta.GetVersion(), Item.Version))
            CreateUpdateTask(Item, meta);
    } catch (const EAbort&) {
        throw; // the launcher is closing: the other items are not asked for either
    } catch (const EOperationCancelled&) {
        throw;
    } catch (...) {
        // One item that cannot be checked does not stop the others.
    }
}

void TAppsUpdatesChecker::CreateUpdateTask(const TGenericLibraryItem& Item, const TMetaTranslator& Meta) {
    const QString key = Item.PublicKey;
    // The action captures only the key and builds its manager when it runs, so it holds no
    // reference to Item or Meta.
    AddToUpdateTasks(TUpdateTask::Create(key, Meta.GetName(), Meta.GetDescription(), ttApp, [key] {
        auto manager = std::make_shared<TAppManager>(key);
        manager->SyncFiles();
    }));
}

void TComponentsUpdatesChecker::CreateUpdateTask(const TGenericLibraryItem& Item, const TMetaTranslator& Meta) {
    const QString key = Item.PublicKey;
    AddToUpdateTasks(TUpdateTask::Create(key, Meta.GetName(), Meta.GetDescription(), ttComponent, [key] {
        auto manager = std::make_shared<TComponentManager>(key);
        manager->SyncFiles();
    }));
}
