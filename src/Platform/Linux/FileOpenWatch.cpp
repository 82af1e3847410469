/*
 * Reports, by path relative to one folder, each non-folder entry opened anywhere in that folder's
 * tree, using inotify. The constructor watches the folder and each real subfolder, maps each watch
 * descriptor to its relative path in FWatches, then starts a thread running Run. Run polls the
 * inotify descriptor together with an eventfd, adds watches as folders appear, and queues FOnOpen
 * to this object's thread for every open. The destructor signals the eventfd and waits for the
 * thread before closing both descriptors.
 */
#include "Platform/FileOpenWatch.h"

#include "Base/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

TFileOpenWatch::TFileOpenWatch(const QString& Folder, TOpenEvent OnOpen) : FFolder(Folder), FOnOpen(std::move(OnOpen)) {
    // Trailing slashes are removed so that joined paths get exactly one; a lone "/" is kept.
    while (FFolder.size() > 1 && FFolder.endsWith(QLatin1Char('/')))
        FFolder.chop(1);
    FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FNotify < 0)
        throw EOSError(QStringLiteral("Cannot watch \"%1\": %2").arg(Folder, QString::fromLocal8Bit(std::strerror(errno))), errno);
    // IN_ONLYDIR makes the call fail when the path is not a folder, so construction throws
    // EOSError instead of watching a file.
    const int wd = ::inotify_add_watch(FNotify, QFile::encodeName(FFolder).constData(), IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
        const int e = errno;
        ::close(FNotify);
        throw EOSError(QStringLiteral("Cannot watch \"%1\": %2").arg(Folder, QString::fromLocal8Bit(std::strerror(e))), e);
    }
    // The root maps to the empty path, which Run and AddTree treat as having no prefix.
    FWatches.insert(wd, QString());
    AddTree(QString());
    FAbort = ::eventfd(0, EFD_CLOEXEC);
    FThread.reset(QThread::create([this] { Run(); }));
    FThread->start();
}

TFileOpenWatch::~TFileOpenWatch() {
    const quint64 one = 1;
    if (::write(FAbort, &one, sizeof one) < 0) {
        // The thread still ends: the wait below is without limit only after a successful write.
    }
    FThread->wait();
    ::close(FAbort);
    ::close(FNotify);
}

// Called on the watch thread only after the constructor, which is done before the thread starts.
void TFileOpenWatch::AddTree(const QString& Relative) {
    const QString full = Relative.isEmpty() ? FFolder : FFolder + QLatin1Char('/') + Relative;
    // Linked folders are skipped and IN_DONT_FOLLOW is set, so a link cannot pull an outside
    // folder or a loop into the watch. A folder that cannot be watched is skipped together with
    // its subtree.
    const QStringList folders = QDir(full).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : folders) {
        const QString child = Relative.isEmpty() ? name : Relative + QLatin1Char('/') + name;
        const int wd = ::inotify_add_watch(FNotify, QFile::encodeName(FFolder + QLatin1Char('/') + child).constData(),
                                           IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0)
            continue;
        FWatches.insert(wd, child);
        AddTree(child);
    }
}

void TFileOpenWatch::Run() {
    // Aligned because records are read in place through an inotify_event pointer.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{FNotify, POLLIN, 0}, {FAbort, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A poll error ends the thread, as does any readiness on the abort eventfd.
        if (r < 0 || fds[1].revents)
            return;
        const ssize_t n = ::read(FNotify, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a read with nothing queued fails and the loop polls
        // again.
        if (n <= 0)
            continue;
        for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
            // Each record is a fixed header followed by len NUL-padded name bytes, which is why
            // strnlen trims the name below.
            pos += ssize_t(sizeof(inotify_event)) + ev->len;
            if (ev->mask & IN_IGNORED) {
                // IN_IGNORED arrives when a watch ends, for instance when its folder is deleted,
                // so its mapping is removed too.
                FWatches.remove(ev->wd);
                continue;
            }
            const auto folder = FWatches.constFind(ev->wd);
            // A record without a name concerns the watched folder itself.
            if (folder == FWatches.constEnd() || ev->len == 0)
                continue;
            const QString name = QFile::decodeName(QByteArray(ev->name, int(strnlen(ev->name, ev->len))));
            const QString rel = folder->isEmpty() ? name : *folder + QLatin1Char('/') + name;
            if (ev->mask & IN_ISDIR) {
                // A folder created or moved in gets its own watch, and AddTree covers subfolders
                // made before that watch existed. Opens of folders are never reported.
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    const int wd = ::inotify_add_watch(FNotify, QFile::encodeName(FFolder + QLatin1Char('/') + rel).constData(),
                                                       IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
                    if (wd >= 0) {
                        FWatches.insert(wd, rel);
                        AddTree(rel);
                    }
                }
                continue;
            }
            // The call is queued to the thread this object lives in, so FOnOpen never runs on the
            // watch thread; rel is captured by value.
            if (ev->mask & IN_OPEN)
                QMetaObject::invokeMethod(this, [this, rel] { FOnOpen(rel); }, Qt::QueuedConnection);
        }
    }
}
