#pragma once

#include "Lib/WatchRules.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// Action numbers as the change source reports them: 1 added, 2 removed, 3 modified, 4 old and 5 new
// name of a rename, 6 opened, 7 closed; TWatchAction is the number minus one.
constexpr int DIR_ACTION_ADDED = 1;
constexpr int DIR_ACTION_REMOVED = 2;
constexpr int DIR_ACTION_MODIFIED = 3;
constexpr int DIR_ACTION_RENAMED_OLD = 4;
constexpr int DIR_ACTION_RENAMED_NEW = 5;
constexpr int DIR_ACTION_OPENED = 6;
constexpr int DIR_ACTION_CLOSED = 7;
// Reported when the kernel's queue overflowed and changes were lost.
constexpr int DIR_ERROR_NOTIFY_ENUM_DIR = 1022;

class TDirectoryWatch;

// Worker that blocks on inotify, feeds what the kernel reports to the watch rules and posts what they
// report to its watch's thread as queued calls.
class TDirWatchThread {
public:
    // Raises EOSError "Error trying to create file handle for "%s". Error code: %d" when the folder
    // cannot be watched. Starts running at once.
    TDirWatchThread(const QString& Directory, bool WatchSubTree, TWatchOptions Filter, int AbortEvent,
                    int BufferSize, TDirectoryWatch* Receiver);
    ~TDirWatchThread();
    // Waits up to Milliseconds for the loop to end after the abort event; terminates it otherwise.
    void Finish(int Milliseconds);
    // Takes effect from the next read of the kernel's queue.
    void SetActions(TWatchActions Actions) { FActions = Actions; }

    // Handles one read's worth of inotify records (also used for a synthetic overflow in tests).
    void HandleEvents(const char* Buffer, qint64 Length);

private:
    void Run();
    void Feed(const TWatchEvent& Event);
    void DoFolderSteps();
    int AddWatch(const QString& Relative, bool Initial);
    void WatchTree(const QString& Relative, bool ReportContents);
    void RemoveSubTree(const QString& Relative);
    void RenameSubTree(const QString& OldRelative, const QString& NewRelative);
    int NextTimeout() const;
    void PostReports();
    void PostError(int Code, const QString& Message);

    bool FWatchSubTree;
    int FAbortEvent;
    int FNotifyHandle = -1;  // inotify instance (FDirHandle)
    qint64 FBufferSize;
    TDirectoryWatch* FReceiver;
    QString FDirectory;  // without trailing "/"
    unsigned FMask = 0;
    std::atomic<TWatchActions> FActions;
    TWatchRules FRules;
    QHash<int, QString> FWatches;  // watch descriptor -> folder relative to FDirectory ("" for it)
    std::unique_ptr<QThread> FThread;
};

// Watches a folder (and its subfolders) and calls OnNotify on the thread that created it, once per
// changed file, in the order the changes were reported. A written file counts at its last close (or, kept
// open, once quiet); opens and closes are reported only when asked for in the actions.
class TDirectoryWatch : public QObject {
public:
    using TNotifyEvent = std::function<void(TDirectoryWatch* Sender, TWatchAction Action, const QString& FileName)>;
    using TErrorEvent = std::function<void(TDirectoryWatch* Sender, int ErrorCode, const QString& ErrorMessage)>;
    using TChangeEvent = std::function<void(TDirectoryWatch* Sender)>;
    // Decides, by relative name, whether a file that is written and kept open is reported once it has
    // been quiet for a moment (a log). A file it refuses counts as written only when it is closed, so
    // its reader never sees it half-written. Called on the watch thread.
    using TOpenFileFilter = TWatchRules::TOpenFileFilter;

    TDirectoryWatch();
    ~TDirectoryWatch() override;

    void Start();
    void Stop();
    bool Running() const { return FWatchThread != nullptr; }

    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& Value);
    TWatchOptions WatchOptions() const { return FWatchOptions; }
    void SetWatchOptions(TWatchOptions Value);
    TWatchActions WatchActions() const { return FWatchActions; }
    // Restarts a running watch only when the kernel must be asked for other events.
    void SetWatchActions(TWatchActions Value);
    bool WatchSubTree() const { return FWatchSubTree; }
    void SetWatchSubTree(bool Value);
    // Empty (the default): every file kept open is reported once quiet. A running watch restarts.
    void SetReportOpenFiles(TOpenFileFilter Filter);
    int BufferSize() const { return FBufferSize; }

    void SetOnNotify(TNotifyEvent Handler) { FOnNotify = std::move(Handler); }
    void SetOnError(TErrorEvent Handler) { FOnError = std::move(Handler); }
    void SetOnChange(TChangeEvent Handler) { FOnChange = std::move(Handler); }

    // For tests: the running worker, or null.
    TDirWatchThread* WatchThread() const { return FWatchThread.get(); }

protected:
    virtual void DoChange();
    virtual void DoNotify(int Action, const QString& FileName);
    virtual void DoError(int ErrorCode, const QString& ErrorMessage);

private:
    friend class TDirWatchThread;
    void Restart();

    TWatchOptions FWatchOptions{woFileName, woDirName, woAttributes, woSize, woLastWrite, woLastAccess, woCreation, woSecurity};
    // Opens and closes are many while a game runs: only reported when asked for.
    TWatchActions FWatchActions{waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew};
    bool FWatchSubTree = true;
    std::unique_ptr<TDirWatchThread> FWatchThread;
    int FBufferSize = 32;
    QString FDirectory;
    int FAbortEvent = -1;
    TErrorEvent FOnError;
    TChangeEvent FOnChange;
    TNotifyEvent FOnNotify;
    TOpenFileFilter FReportOpenFiles;
};
