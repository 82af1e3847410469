/*
 * Watches a folder, and optionally every folder below it, for changes using inotify on a
 * background thread. TDirWatchThread keeps a map from watch descriptors to folder names relative
 * to the watched folder. It decodes each batch of kernel records into events for TWatchRules and
 * carries out the folder steps the rules ask for (watch, rename, forget). It then posts the
 * resulting reports and errors, through queued calls, to the TDirectoryWatch on that object's own
 * thread. TDirectoryWatch holds the settings, and changing most of them stops and restarts the
 * thread; Stop wakes the thread through an eventfd before waiting for it.
 */
#include "Platform/DirectoryWatch.h"

#include "Base/Exceptions.h"
#include "Base/Guard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

// Milliseconds on one monotonic clock, started at the first call and shared by every watch, for
// the due times the rules keep.
qint64 NowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString ErrorText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString OverflowText() {
    return QStringLiteral(
        "A notify change request is being completed and the information is not being returned in the caller's "
        "buffer. The caller now needs to enumerate the files to find the changes.");
}

// The inotify events these settings need. SetWatchActions compares two such masks to decide
// whether the thread must restart.
unsigned EventMask(TWatchOptions Filter, bool WatchSubTree, TWatchActions Actions) {
    unsigned mask = 0;
    // Folder events are always needed inside a subtree, to follow new and renamed folders; what is
    // reported is filtered by the options.
    if (ReportsNames(Filter) || WatchSubTree)
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // Opens and closes are counted so that a write is reported at the last close of the file; they are
    // reported only when asked for.
    if (ReportsWrites(Filter))
        mask |= IN_MODIFY;
    if (ReportsWrites(Filter) || Actions.Contains(waOpened) || Actions.Contains(waClosed))
        mask |= IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
    if (ReportsAttributes(Filter))
        mask |= IN_ATTRIB;
    return mask;
}

}  // namespace

// ---- TDirWatchThread ----

TDirWatchThread::TDirWatchThread(const QString& Directory, bool WatchSubTree, TWatchOptions Filter, int AbortEvent,
                                 int BufferSize, TDirectoryWatch* Receiver)
    : FWatchSubTree(WatchSubTree),
      FAbortEvent(AbortEvent),
      // Room for at least one record with the longest name.
      FBufferSize(std::max<qint64>(qint64(BufferSize) * 532, sizeof(inotify_event) + NAME_MAX + 1)),
      FReceiver(Receiver),
      FActions(Receiver ? Receiver->FWatchActions : TWatchActions{}),
      FRules(Filter, WatchSubTree, Receiver ? Receiver->FReportOpenFiles : nullptr) {
    // Trailing slashes are cut so that names join with exactly one slash; "/" itself is kept.
    FDirectory = Directory;
    while (FDirectory.size() > 1 && FDirectory.endsWith(QLatin1Char('/')))
        FDirectory.chop(1);
    FMask = EventMask(Filter, WatchSubTree, FActions);
    FRules.SetActions(FActions);

    // Non-blocking, so Run can read until EAGAIN.
    FNotifyHandle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int error = FNotifyHandle < 0 ? errno : 0;
    if (!error) {
        // Only a failure to watch the folder itself ends construction, as an EOSError carrying the
        // errno.
        const int wd = AddWatch(QString(), true);
        if (wd < 0)
            error = -wd;
    }
    if (error) {
        if (FNotifyHandle >= 0)
            ::close(FNotifyHandle);
        throw EOSError(QStringLiteral("Error trying to create file handle for \"%1\". Error code: %2").arg(Directory).arg(error),
                       error);
    }
    // The folders below are watched now, without reporting what they already hold.
    if (FWatchSubTree)
        WatchTree(QString(), false);

    // The thread starts last, after the first watches are in the map.
    FThread.reset(QThread::create(Guarded(nullptr, [this] { Run(); })));
    FThread->start();
}

TDirWatchThread::~TDirWatchThread() {
    // Finish only waits; the thread ends once Stop signals the abort event. The handle is closed
    // only after the thread is gone.
    Finish(3000);
    ::close(FNotifyHandle);
}

void TDirWatchThread::Finish(int Milliseconds) {
    if (!FThread)
        return;
    // A thread that does not end in time is terminated and then waited for.
    if (!FThread->wait(Milliseconds)) {
        FThread->terminate();
        FThread->wait();
    }
    FThread.reset();
}

// The descriptor, or -errno.
int TDirWatchThread::AddWatch(const QString& Relative, bool Initial) {
    const QString full = Relative.isEmpty() ? FDirectory : FDirectory + QLatin1Char('/') + Relative;
    // The watched folder itself may be a link the user made; links inside it are not followed, as the
    // folder walk does not follow them either.
    const unsigned follow = Relative.isEmpty() ? 0 : IN_DONT_FOLLOW;
    // IN_ONLYDIR makes a name that is no longer a folder fail with ENOTDIR.
    const int wd = ::inotify_add_watch(FNotifyHandle, QFile::encodeName(full).constData(), FMask | IN_ONLYDIR | follow);
    if (wd < 0) {
        const int e = errno;
        // A folder that vanished meanwhile is no error; running out of watches is worth a report.
        if (!Initial && e != ENOENT && e != ENOTDIR)
            PostError(e, ErrorText(e) + QStringLiteral(": ") + full);
        // Errors during the initial watch are not posted; the constructor throws them instead.
        return -e;
    }
    FWatches.insert(wd, Relative);
    return wd;
}

// Follows the folder and every folder below it. Whatever appeared in a new folder before its watch
// existed would be missed: with ReportContents it is fed to the rules as found there.
void TDirWatchThread::WatchTree(const QString& Relative, bool ReportContents) {
    // A folder whose watch can't be added is not walked.
    if (!Relative.isEmpty() && AddWatch(Relative, false) < 0)
        return;
    const QString full = Relative.isEmpty() ? FDirectory : FDirectory + QLatin1Char('/') + Relative;
    const QFileInfoList entries =
        QDir(full).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString child = Relative.isEmpty() ? e.fileName() : Relative + QLatin1Char('/') + e.fileName();
        // Links to folders are reported as entries but never entered.
        const bool isDir = e.isDir() && !e.isSymLink();
        if (ReportContents) {
            TWatchEvent found{TWatchEvent::Found, child, isDir};
            found.NonEmpty = !isDir && e.size() > 0;
            Feed(found);
        }
        if (isDir)
            WatchTree(child, ReportContents);
    }
}

void TDirWatchThread::RemoveSubTree(const QString& Relative) {
    // The slash keeps "a/bc" from being removed along with "a/b".
    const QString prefix = Relative + QLatin1Char('/');
    for (auto it = FWatches.begin(); it != FWatches.end();) {
        if (it.value() == Relative || it.value().startsWith(prefix)) {
            ::inotify_rm_watch(FNotifyHandle, it.key());
            it = FWatches.erase(it);
        } else {
            ++it;
        }
    }
}

void TDirWatchThread::RenameSubTree(const QString& OldRelative, const QString& NewRelative) {
    const QString prefix = OldRelative + QLatin1Char('/');
    for (auto it = FWatches.begin(); it != FWatches.end(); ++it) {
        if (it.value() == OldRelative)
            it.value() = NewRelative;
        else if (it.value().startsWith(prefix))
            it.value() = NewRelative + it.value().mid(OldRelative.size());
    }
}

// Feeds one event and makes the folder changes it calls for at once, so that a new folder's contents
// come before the next event.
void TDirWatchThread::Feed(const TWatchEvent& Event) {
    FRules.Feed(Event, NowMs());
    DoFolderSteps();
}

void TDirWatchThread::DoFolderSteps() {
    if (!FRules.HasFolderSteps())
        return;
    for (const TWatchFolderStep& step : FRules.TakeFolderSteps()) {
        switch (step.Kind) {
        case TWatchFolderStep::Watch:
            WatchTree(step.Name, step.ReportContents);
            break;
        case TWatchFolderStep::Rename:
            RenameSubTree(step.Name, step.NewName);
            break;
        case TWatchFolderStep::Forget:
            RemoveSubTree(step.Name);
            break;
        }
    }
}

void TDirWatchThread::HandleEvents(const char* Buffer, qint64 Length) {
    qint64 pos = 0;
    // Each record is an inotify_event followed by ev.len bytes of name. A record cut off at the
    // end of the buffer is dropped.
    while (pos + qint64(sizeof(inotify_event)) <= Length) {
        inotify_event ev;
        std::memcpy(&ev, Buffer + pos, sizeof ev);
        const char* namePtr = Buffer + pos + sizeof(inotify_event);
        pos += qint64(sizeof(inotify_event)) + ev.len;
        if (pos > Length)
            break;

        if (ev.mask & IN_Q_OVERFLOW) {
            // The receiver gets the error, and the rules get an Overflow event.
            PostError(DIR_ERROR_NOTIFY_ENUM_DIR, OverflowText());
            Feed(TWatchEvent{TWatchEvent::Overflow});
            continue;
        }
        if (ev.mask & IN_IGNORED) {
            // The kernel has dropped this watch, for example because its folder went away or the
            // watch was removed, so its descriptor leaves the map.
            FWatches.remove(ev.wd);
            continue;
        }
        const auto folder = FWatches.constFind(ev.wd);
        // Records for unknown descriptors are skipped, and so are records about the watched folder
        // itself, which carry no name.
        if (folder == FWatches.constEnd() || ev.len == 0)
            continue;
        // The kernel pads the name with null bytes up to ev.len.
        const QString name = QFile::decodeName(QByteArray(namePtr, int(strnlen(namePtr, ev.len))));
        TWatchEvent event{TWatchEvent::Created, folder->isEmpty() ? name : *folder + QLatin1Char('/') + name,
                          bool(ev.mask & IN_ISDIR)};
        event.Cookie = ev.cookie;
        // Only a close after writing sets ForWriting.
        event.ForWriting = ev.mask & IN_CLOSE_WRITE;
        // One record may carry several events; they are fed in the order they can happen.
        static constexpr std::pair<unsigned, TWatchEvent::TKind> kinds[] = {
            {IN_CREATE, TWatchEvent::Created},         {IN_DELETE, TWatchEvent::Deleted},
            {IN_MOVED_FROM, TWatchEvent::MovedFrom},   {IN_MOVED_TO, TWatchEvent::MovedTo},
            {IN_OPEN, TWatchEvent::Opened},            {IN_MODIFY, TWatchEvent::Written},
            {IN_CLOSE, TWatchEvent::Closed},           {IN_ATTRIB, TWatchEvent::AttributesChanged},
        };
        // IN_CLOSE covers both close kinds, so either one feeds Closed.
        for (const auto& [bit, kind] : kinds) {
            if (ev.mask & bit) {
                event.Kind = kind;
                Feed(event);
            }
        }
    }
    // Once the whole batch is fed, the rules close it, and the folder steps and reports are
    // carried out one time.
    FRules.EndOfBatch();
    DoFolderSteps();
    PostReports();
}

int TDirWatchThread::NextTimeout() const {
    const qint64 due = FRules.NextDue(NowMs());
    // -1 makes poll wait with no timeout. Otherwise it waits at most MaxDelayMs, so the rules are
    // checked again at least that often.
    return due < 0 ? -1 : int(std::min<qint64>(due, TWatchRules::MaxDelayMs));
}

void TDirWatchThread::Run() {
    QByteArray buffer(FBufferSize, Qt::Uninitialized);
    for (;;) {
        pollfd fds[2] = {{FNotifyHandle, POLLIN, 0}, {FAbortEvent, POLLIN, 0}};
        const int r = ::poll(fds, 2, NextTimeout());
        if (r < 0 && errno == EINTR)
            continue;
        // A poll failure or a signalled abort event ends the thread.
        if (r < 0 || fds[1].revents)
            return;
        try {
            // FActions is applied to the rules before each pass.
            FRules.SetActions(FActions);
            if (fds[0].revents & POLLIN) {
                // Reads until the non-blocking handle has nothing left (EAGAIN); any other read
                // error is posted.
                for (;;) {
                    const ssize_t n = ::read(FNotifyHandle, buffer.data(), size_t(buffer.size()));
                    if (n < 0) {
                        if (errno == EINTR)
                            continue;
                        if (errno != EAGAIN)
                            PostError(0, ErrorText(errno));
                        break;
                    }
                    HandleEvents(buffer.constData(), n);
                }
            }
            // Reports whose delay has run out are posted even when no record came in, such as when
            // poll timed out.
            FRules.ReportDue(NowMs(), false);
            PostReports();
        } catch (const std::exception& e) {
            // Exceptions are posted to the receiver and the loop keeps running.
            PostError(0, QString::fromUtf8(e.what()));
        }
    }
}

void TDirWatchThread::PostReports() {
    TDirectoryWatch* r = FReceiver;
    for (const TWatchReport& report : FRules.TakeReports()) {
        const int action = int(report.Action) + DIR_ACTION_ADDED;
        const QString name = report.Name;
        // Queued, so DoNotify runs on the receiver's thread. The action and name are copied into
        // the call.
        QMetaObject::invokeMethod(r, [r, action, name] { RunGuarded(r, [&] { r->DoNotify(action, name); }); }, Qt::QueuedConnection);
    }
}

void TDirWatchThread::PostError(int Code, const QString& Message) {
    // Code 0 stands for the errno current at this point.
    if (Code == 0)
        Code = errno;
    TDirectoryWatch* r = FReceiver;
    QMetaObject::invokeMethod(r, [r, Code, Message] { RunGuarded(r, [&] { r->DoError(Code, Message); }); }, Qt::QueuedConnection);
}

// ---- TDirectoryWatch ----

TDirectoryWatch::TDirectoryWatch() = default;

TDirectoryWatch::~TDirectoryWatch() { Stop(); }

void TDirectoryWatch::Start() {
    if (FDirectory.isEmpty())
        throw Exception(QStringLiteral("Please specify a directory to watch"));
    if (Running())
        return;
    // The eventfd lets Stop wake the thread's poll.
    FAbortEvent = ::eventfd(0, EFD_CLOEXEC);
    try {
        FWatchThread = std::make_unique<TDirWatchThread>(FDirectory, FWatchSubTree, FWatchOptions, FAbortEvent, FBufferSize, this);
    } catch (...) {
        ::close(FAbortEvent);
        FAbortEvent = -1;
        throw;
    }
    DoChange();
}

void TDirectoryWatch::Stop() {
    if (!Running())
        return;
    const quint64 one = 1;
    // Writing to the eventfd makes it readable, which ends the thread's poll loop.
    if (::write(FAbortEvent, &one, sizeof one) < 0) {
        // Finish terminates the thread when it does not end by itself.
    }
    FWatchThread->Finish(3000);
    FWatchThread.reset();
    ::close(FAbortEvent);
    FAbortEvent = -1;
    DoChange();
}

void TDirectoryWatch::Restart() {
    // Only a running watch restarts; a stopped one picks up the new settings at its next Start.
    if (Running()) {
        Stop();
        Start();
    }
}

void TDirectoryWatch::SetDirectory(const QString& Value) {
    const QString v = Value.trimmed();
    // The trimmed value is compared ignoring case, and an equal value changes nothing.
    if (v.compare(FDirectory, Qt::CaseInsensitive) == 0)
        return;
    FDirectory = v;
    Restart();
    DoChange();
}

void TDirectoryWatch::SetWatchOptions(TWatchOptions Value) {
    if (Value == FWatchOptions)
        return;
    FWatchOptions = Value;
    Restart();
    DoChange();
}

void TDirectoryWatch::SetWatchActions(TWatchActions Value) {
    if (Value == FWatchActions)
        return;
    // When the masks match, the running thread switches actions in place instead of restarting.
    const bool sameEvents = EventMask(FWatchOptions, FWatchSubTree, Value) == EventMask(FWatchOptions, FWatchSubTree, FWatchActions);
    FWatchActions = Value;
    // A switch of the reported actions keeps what the watch knows of open and written files.
    if (sameEvents && Running())
        FWatchThread->SetActions(Value);
    else
        Restart();
    DoChange();
}

void TDirectoryWatch::SetWatchSubTree(bool Value) {
    if (Value == FWatchSubTree)
        return;
    FWatchSubTree = Value;
    Restart();
    DoChange();
}

void TDirectoryWatch::SetReportOpenFiles(TOpenFileFilter Filter) {
    // Always restarts, because the filter is handed to the rules only when the thread is created.
    FReportOpenFiles = std::move(Filter);
    Restart();
    DoChange();
}

void TDirectoryWatch::DoChange() {
    if (FOnChange)
        FOnChange(this);
}

void TDirectoryWatch::DoNotify(int Action, const QString& FileName) {
    // Drops actions outside the known range. It also drops actions missing from FWatchActions now,
    // which may have changed since the report was posted.
    if (!FOnNotify || Action < DIR_ACTION_ADDED || Action > DIR_ACTION_CLOSED)
        return;
    const auto action = TWatchAction(Action - 1);
    if (FWatchActions.Contains(action))
        FOnNotify(this, action, FileName);
}

void TDirectoryWatch::DoError(int ErrorCode, const QString& ErrorMessage) {
    if (FOnError)
        FOnError(this, ErrorCode, ErrorMessage);
}
