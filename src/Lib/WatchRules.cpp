#include "Lib/WatchRules.h"

#include <algorithm>
#include <utility>

namespace {

bool IsInside(const QString& Name, const QString& Folder) {
    return Name.size() > Folder.size() && Name.startsWith(Folder) && Name.at(Folder.size()) == QLatin1Char('/');
}

// Moves every entry named inside From to the same place inside To.
template <typename T>
void RenameInside(QHash<QString, T>& Map, const QString& From, const QString& To) {
    QList<std::pair<QString, T>> moved;
    for (auto it = Map.begin(); it != Map.end();) {
        if (IsInside(it.key(), From)) {
            moved.append({To + it.key().mid(From.size()), it.value()});
            it = Map.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& m : moved)
        Map.insert(m.first, m.second);
}

template <typename T>
void DropInside(QHash<QString, T>& Map, const QString& Folder) {
    Map.removeIf([&](const auto& it) { return IsInside(it.key(), Folder); });
}

}  // namespace

TWatchRules::TWatchRules(TWatchOptions Options, bool WatchSubTree, TOpenFileFilter ReportOpenFiles)
    : FOptions(Options), FWatchSubTree(WatchSubTree), FReportOpenFiles(std::move(ReportOpenFiles)) {}

void TWatchRules::Report(TWatchAction Action, const QString& Name) {
    if (FActions.Contains(Action))
        FReports.append(TWatchReport{Action, Name});
}

void TWatchRules::Feed(const TWatchEvent& Event, qint64 NowMs) {
    const QString& name = Event.Name;
    const bool reportName = FOptions.Contains(Event.IsDir ? woDirName : woFileName);
    switch (Event.Kind) {
    case TWatchEvent::Created:
        if (reportName)
            Report(waAdded, name);
        if (Event.IsDir && FWatchSubTree)
            FSteps.append(TWatchFolderStep{TWatchFolderStep::Watch, name, QString(), true});
        break;
    case TWatchEvent::Found:
        // Whatever appeared in a new folder before it was watched counts as created, and written when it
        // holds data.
        if (reportName)
            Report(waAdded, name);
        if (!Event.IsDir && Event.NonEmpty && ReportsWrites(FOptions))
            Report(waModified, name);
        break;
    case TWatchEvent::Deleted:
        FWritten.remove(name);
        FOpen.remove(name);
        if (reportName)
            Report(waRemoved, name);
        break;
    case TWatchEvent::MovedFrom: {
        // A file renamed within the folder keeps its opens and its unreported write under the new name.
        TMoved moved;
        if (const auto open = FOpen.constFind(name); open != FOpen.constEnd()) {
            moved.Open = *open;
            FOpen.erase(open);
        }
        if (const auto write = FWritten.constFind(name); write != FWritten.constEnd()) {
            moved.Write = *write;
            FWritten.erase(write);
        }
        if (moved.Open || moved.Write)
            FMovedFiles.insert(Event.Cookie, moved);
        if (reportName)
            Report(waRenamedOld, name);
        if (Event.IsDir && FWatchSubTree)
            FMovedFromDirs.insert(Event.Cookie, name);
        break;
    }
    case TWatchEvent::MovedTo:
        if (reportName)
            Report(waRenamedNew, name);
        // The name holds another file now: what the replaced one owed is void.
        FOpen.remove(name);
        FWritten.remove(name);
        if (const auto moved = FMovedFiles.constFind(Event.Cookie); moved != FMovedFiles.constEnd()) {
            if (moved->Open)
                FOpen.insert(name, *moved->Open);
            if (moved->Write)
                FWritten.insert(name, *moved->Write);
            FMovedFiles.erase(moved);
        }
        if (Event.IsDir && FWatchSubTree) {
            const auto from = FMovedFromDirs.constFind(Event.Cookie);
            if (from != FMovedFromDirs.constEnd()) {
                FSteps.append(TWatchFolderStep{TWatchFolderStep::Rename, *from, name});
                RenameFiles(*from, name);
                FMovedFromDirs.erase(from);
            } else {
                // Moved in from outside: followed from now on; what it holds was not made here.
                FSteps.append(TWatchFolderStep{TWatchFolderStep::Watch, name, QString(), false});
            }
        }
        break;
    case TWatchEvent::Opened:
        if (Event.IsDir)
            break;
        ++FOpen[name].Count;
        Report(waOpened, name);
        break;
    case TWatchEvent::Written:
        if (Event.IsDir || !ReportsWrites(FOptions))
            break;
        if (const auto it = FWritten.find(name); it != FWritten.end())
            it->LastMs = NowMs;
        else
            FWritten.insert(name, TWrite{NowMs, NowMs, FReportOpenFiles && !FReportOpenFiles(name)});
        break;
    case TWatchEvent::Closed:
        if (!Event.IsDir)
            Closed(name, Event.ForWriting);
        break;
    case TWatchEvent::AttributesChanged: {
        if (!ReportsAttributes(FOptions))
            break;
        // A chmod or touch of an open file waits for its last close, like a write.
        const auto open = Event.IsDir ? FOpen.end() : FOpen.find(name);
        if (open != FOpen.end())
            open->AttributesChanged = true;
        else
            Report(waModified, name);
        break;
    }
    case TWatchEvent::Overflow:
        // Lost closes would hold back reports for good; a lost open only reports a close early.
        FOpen.clear();
        // Folders created during the overflow would stay unwatched otherwise.
        if (FWatchSubTree)
            FSteps.append(TWatchFolderStep{TWatchFolderStep::Watch, QString(), QString(), false});
        break;
    }
}

// The end of a write is the file's last close, so a reader never sees a half-written file (another
// program's open and close, such as touch's, does not end the game's write); a file that was opened for
// writing but not written is no modification. A file opened before the watch began has no count: its
// write ends at a close after writing.
void TWatchRules::Closed(const QString& Name, bool ForWriting) {
    const auto open = FOpen.find(Name);
    if (open == FOpen.end()) {
        if (ForWriting && FWritten.remove(Name))
            Report(waModified, Name);
        Report(waClosed, Name);
        return;
    }
    if (--open->Count > 0)
        return;
    const bool attributes = open->AttributesChanged;
    FOpen.erase(open);
    if (FWritten.remove(Name) || attributes)
        Report(waModified, Name);
    Report(waClosed, Name);
}

void TWatchRules::RenameFiles(const QString& From, const QString& To) {
    RenameInside(FOpen, From, To);
    RenameInside(FWritten, From, To);
}

void TWatchRules::DropFiles(const QString& Folder) {
    DropInside(FOpen, Folder);
    DropInside(FWritten, Folder);
}

void TWatchRules::EndOfBatch() {
    // A folder moved out of the tree: its watches would report under a stale name.
    for (const QString& gone : std::as_const(FMovedFromDirs)) {
        FSteps.append(TWatchFolderStep{TWatchFolderStep::Forget, gone});
        DropFiles(gone);
    }
    FMovedFromDirs.clear();
    FMovedFiles.clear();
}

qint64 TWatchRules::NextDue(qint64 NowMs) const {
    qint64 next = -1;
    for (const TWrite& w : FWritten) {
        if (w.CloseOnly)
            continue;
        const qint64 due = std::max<qint64>(0, std::min(w.LastMs + QuietMs, w.FirstMs + MaxDelayMs) - NowMs);
        next = next < 0 ? due : std::min(next, due);
    }
    return next;
}

void TWatchRules::ReportDue(qint64 NowMs, bool All) {
    QList<std::pair<qint64, QString>> due;
    for (auto it = FWritten.cbegin(); it != FWritten.cend(); ++it)
        if (!it->CloseOnly && (All || NowMs >= it->LastMs + QuietMs || NowMs >= it->FirstMs + MaxDelayMs))
            due.append({it->FirstMs, it.key()});
    std::sort(due.begin(), due.end());
    for (const auto& d : due) {
        FWritten.remove(d.second);
        Report(waModified, d.second);
    }
}

QList<TWatchReport> TWatchRules::TakeReports() { return std::exchange(FReports, {}); }

QList<TWatchFolderStep> TWatchRules::TakeFolderSteps() { return std::exchange(FSteps, {}); }
