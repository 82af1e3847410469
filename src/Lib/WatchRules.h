#pragma once

// What a directory watch reports, decided from what the kernel saw in the folder: when a written file is
// done, what a rename or a new folder counts as, and which folders the watch must follow. No operating
// system here: the watch feeds events by relative name and does the folder steps it is given.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

enum TWatchOption { woFileName, woDirName, woAttributes, woSize, woLastWrite, woLastAccess, woCreation, woSecurity };
// waOpened: a file was opened (by anyone); waClosed: the last open of a file known to the watch ended.
enum TWatchAction { waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew, waOpened, waClosed };

// A set of enumeration values (at most 32).
template <typename E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values)
            FBits |= 1u << unsigned(v);
    }
    constexpr bool Contains(E v) const { return FBits & (1u << unsigned(v)); }
    constexpr TEnumSet With(E v) const { return FromBits(FBits | (1u << unsigned(v))); }
    constexpr TEnumSet Without(E v) const { return FromBits(FBits & ~(1u << unsigned(v))); }
    constexpr bool operator==(const TEnumSet&) const = default;
    constexpr bool IsEmpty() const { return FBits == 0; }

private:
    static constexpr TEnumSet FromBits(unsigned Bits) {
        TEnumSet s;
        s.FBits = Bits;
        return s;
    }
    unsigned FBits = 0;
};

using TWatchOptions = TEnumSet<TWatchOption>;
using TWatchActions = TEnumSet<TWatchAction>;

// Which kinds of change the options ask for.
constexpr bool ReportsNames(TWatchOptions f) { return f.Contains(woFileName) || f.Contains(woDirName); }
constexpr bool ReportsWrites(TWatchOptions f) { return f.Contains(woSize) || f.Contains(woLastWrite); }
constexpr bool ReportsAttributes(TWatchOptions f) {
    return f.Contains(woAttributes) || f.Contains(woLastAccess) || f.Contains(woCreation) || f.Contains(woSecurity);
}

// One thing the kernel saw, named relative to the watched folder with "/" between the parts.
struct TWatchEvent {
    enum TKind {
        Created,
        Deleted,
        MovedFrom,  // the old name of a rename; Cookie pairs it with its MovedTo
        MovedTo,
        Opened,
        Written,
        Closed,     // ForWriting: the closed handle had been opened for writing
        AttributesChanged,
        Found,      // an entry of a new folder, found there before the folder was watched
        Overflow,   // the kernel dropped events
    };
    TKind Kind;
    QString Name = QString();
    bool IsDir = false;
    bool ForWriting = false;
    bool NonEmpty = false;  // Found: the file holds data
    quint32 Cookie = 0;
};

struct TWatchReport {
    TWatchAction Action;
    QString Name;
    bool operator==(const TWatchReport&) const = default;
};

// A change the watch must make to the folders it follows; a watched folder's subfolders are followed too.
struct TWatchFolderStep {
    enum TKind {
        Watch,        // follow Name; with ReportContents, feed back what is in it as Found
        Rename,       // the followed folder Name is now NewName
        Forget,       // Name left the tree
    };
    TKind Kind;
    QString Name;
    QString NewName = QString();
    bool ReportContents = false;
    bool operator==(const TWatchFolderStep&) const = default;
};

class TWatchRules {
public:
    // Decides, by relative name, whether a file that is written and kept open is reported once it has
    // been quiet for a moment (a log). A file it refuses counts as written only at its last close.
    using TOpenFileFilter = std::function<bool(const QString& FileName)>;

    // A file written and left open is reported once it has been quiet this long, or at the latest this
    // long after its first unreported write.
    static constexpr qint64 QuietMs = 200;
    static constexpr qint64 MaxDelayMs = 1000;

    TWatchRules(TWatchOptions Options, bool WatchSubTree, TOpenFileFilter ReportOpenFiles);

    // Only these actions are reported; the state is kept for all of them.
    void SetActions(TWatchActions Actions) { FActions = Actions; }
    void Feed(const TWatchEvent& Event, qint64 NowMs);
    // The end of one read of the kernel's queue: a rename whose other half did not come left the tree.
    void EndOfBatch();
    // Milliseconds until a file kept open is due, or -1 when none waits.
    qint64 NextDue(qint64 NowMs) const;
    // Reports the files kept open that are due (every one with All), oldest first.
    void ReportDue(qint64 NowMs, bool All);

    QList<TWatchReport> TakeReports();
    QList<TWatchFolderStep> TakeFolderSteps();
    bool HasFolderSteps() const { return !FSteps.isEmpty(); }

private:
    struct TOpen {
        int Count = 0;                   // opened since the watch began and not yet closed
        bool AttributesChanged = false;  // reported at the last close
    };
    struct TWrite {
        qint64 FirstMs;
        qint64 LastMs;
        bool CloseOnly;  // reported at its close, never while open
    };
    // What a file carries through a rename.
    struct TMoved {
        std::optional<TOpen> Open;
        std::optional<TWrite> Write;
    };
    void Report(TWatchAction Action, const QString& Name);
    void Closed(const QString& Name, bool ForWriting);
    void RenameFiles(const QString& From, const QString& To);
    void DropFiles(const QString& Folder);

    TWatchOptions FOptions;
    bool FWatchSubTree;
    TOpenFileFilter FReportOpenFiles;
    TWatchActions FActions{waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew, waOpened, waClosed};
    QHash<QString, TOpen> FOpen;             // files opened since the watch began and not yet closed
    QHash<QString, TWrite> FWritten;         // written files not yet reported
    QHash<quint32, TMoved> FMovedFiles;      // rename cookie -> what the old name carried
    QHash<quint32, QString> FMovedFromDirs;  // rename cookie -> the old name of a followed folder
    QList<TWatchReport> FReports;
    QList<TWatchFolderStep> FSteps;
};
