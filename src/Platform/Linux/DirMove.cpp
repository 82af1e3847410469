/*
 * Moves the contents of one folder into another on Linux, merging into folders that already exist.
 * Run checks and prepares both folders, then TState walks the source one entry at a time. It
 * renames an entry when both sides share a file system; otherwise it copies the entry to a
 * temporary name beside the target and deletes the original. Conflicts go to OnConflict and byte
 * progress goes to OnProgress. Every failure or skip is collected in the result instead of ending
 * the move, while cancellation through the stop token is an exception that Run catches.
 */
#include "Platform/DirMove.h"

#include "Base/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString ErrorText(const QString& what, const QString& path, int code) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code)));
}

bool LStat(const QString& path, struct stat& st) { return ::lstat(Native(path).constData(), &st) == 0; }

// Names inside a folder, hidden ones included; links are listed, never entered.
QStringList EntryNames(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Counts the bytes of regular files in the tree, using lstat so that links are neither followed
// nor counted. Anything unreadable counts as 0. This is the Total that progress runs up to.
qint64 TreeSize(const QString& path) {
    struct stat st {};
    if (!LStat(path, st))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    qint64 total = 0;
    for (const QString& name : EntryNames(path))
        total += TreeSize(path + u'/' + name);
    return total;
}

// The absolute, cleaned name with the part that exists resolved through links.
QString ResolvedName(const QString& path) {
    // Example: take "/home/u/link/new/x", where link points to /data and new does not exist yet.
    // existing shrinks to "/home/u/link", rest becomes "/new/x", and the result is "/data/new/x".
    QString rest;
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/")) {
        const int cut = int(existing.lastIndexOf(u'/'));
        rest = existing.mid(cut) + rest;
        existing = cut > 0 ? existing.left(cut) : QStringLiteral("/");
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    return QDir::cleanPath(canonical + rest);
}

} // namespace

bool IsSameOrInsideFolder(const QString& Inner, const QString& Outer) {
    const QString inner = ResolvedName(Inner);
    const QString outer = ResolvedName(Outer);
    if (inner == outer)
        return true;
    // The added slash keeps "/a/bc" from counting as inside "/a/b". The root needs none because it
    // already ends in a slash.
    return inner.startsWith(outer == QStringLiteral("/") ? outer : outer + u'/');
}

// State of one Run: the owner's callbacks, the result being filled, the stop token, and the byte
// counts.
struct TDirMove::TState {
    TDirMove& Owner;
    TResult& Result;
    std::stop_token Stop;
    qint64 Done = 0;
    qint64 Total = 0;

    void Progress(qint64 bytes) {
        Done += bytes;
        if (Owner.OnProgress)
            Owner.OnProgress(Done, Total);
    }
    void CheckCancel() const { ThrowIfStopped(Stop); }

    // Moves Source to Target (its new full name). False when something stayed behind.
    bool MoveEntry(const QString& source, const QString& target, bool sameDevice) {
        // Cancellation is checked before each entry, so a stop ends the walk between entries. The
        // thrown exception travels up to Run.
        CheckCancel();
        struct stat src {};
        if (!LStat(source, src)) {
            Result.Errors << ErrorText(QStringLiteral("Can't read"), source, errno);
            return false;
        }
        struct stat dst {};
        const bool taken = LStat(target, dst);
        // With a free name on the same file system, one rename moves the whole entry, including a
        // folder with all its contents, so the entire tree size is reported at once.
        if (!taken && sameDevice) {
            if (::rename(Native(source).constData(), Native(target).constData()) == 0) {
                Progress(TreeSize(target));
                return true;
            }
            if (errno != EXDEV) {
                Result.Errors << ErrorText(QStringLiteral("Can't move"), source, errno);
                return false;
            }
            // EXDEV means the rename crossed file systems after all. Clearing sameDevice here also
            // sends every entry below this one down the copy path, because MoveFolder passes the
            // flag on.
            sameDevice = false;
        }
        if (S_ISDIR(src.st_mode)) {
            if (taken && !S_ISDIR(dst.st_mode)) {
                // A folder never replaces a file or link, nor the other way round.
                return Conflict(source, target, false);
            }
            return MoveFolder(source, target, src, taken, sameDevice);
        }
        // A target already taken by a file or link is replaced only after OnConflict answers
        // Replace.
        if (taken) {
            if (S_ISDIR(dst.st_mode))
                return Conflict(source, target, false);
            if (!Conflict(source, target, true))
                return false;
        }
        if (sameDevice) {
            // Replacing on one file system: one atomic step, the source is never without a name.
            if (::rename(Native(source).constData(), Native(target).constData()) == 0) {
                Progress(S_ISREG(src.st_mode) ? qint64(src.st_size) : 0);
                return true;
            }
            if (errno != EXDEV) {
                Result.Errors << ErrorText(QStringLiteral("Can't move"), source, errno);
                return false;
            }
        }
        return CopyThenDelete(source, target, src);
    }

    // False when the entry stays (skipped or not replaceable); true when it may be replaced.
    bool Conflict(const QString& source, const QString& target, bool replaceable) {
        // Without an OnConflict handler, every conflict is a skip.
        TConflictAnswer answer = TConflictAnswer::Skip;
        if (Owner.OnConflict)
            answer = Owner.OnConflict(source, target);
        CheckCancel();
        if (answer == TConflictAnswer::Replace && replaceable)
            return true;
        if (answer == TConflictAnswer::Replace)
            Result.Errors << QStringLiteral("Can't replace \"%1\" with \"%2\"").arg(target, source);
        else
            Result.Skipped << source;
        // Skipped or refused entries still add their size, so Done can reach Total.
        Progress(TreeSize(source));
        return false;
    }

    bool MoveFolder(const QString& source, const QString& target, const struct stat& src, bool exists,
                    bool sameDevice) {
        // A folder that already exists is merged into and keeps its own mode. A new folder gets
        // the source's permission bits.
        if (!exists && ::mkdir(Native(target).constData(), src.st_mode & 07777) != 0) {
            Result.Errors << ErrorText(QStringLiteral("Can't create"), target, errno);
            return false;
        }
        bool all = true;
        for (const QString& name : EntryNames(source))
            all = MoveEntry(source + u'/' + name, target + u'/' + name, sameDevice) && all;
        // The source folder is removed only when every entry has left it, so nothing left behind
        // is deleted.
        if (!all)
            return false;
        if (::rmdir(Native(source).constData()) != 0) {
            Result.Errors << ErrorText(QStringLiteral("Can't remove"), source, errno);
            return false;
        }
        return true;
    }

    // A free name beside Target for the copy in progress.
    QString PartName(const QString& target) const {
        for (;;) {
            // Example: target "/t/save.dat" may become "/t/save.dat.part-1a2b3c4d", with eight hex
            // digits. The digits are redrawn until no existing entry has that name.
            const QString name = target + QStringLiteral(".part-%1").arg(qulonglong(QRandomGenerator::global()->generate()), 8, 16, QChar(u'0'));
            struct stat st {};
            if (!LStat(name, st))
                return name;
        }
    }

    bool CopyThenDelete(const QString& source, const QString& target, const struct stat& src) {
        const QString part = PartName(target);
        const QByteArray partName = Native(part);
        if (S_ISLNK(src.st_mode)) {
            // readlink does not end its text with a null byte, so only the first n bytes are used.
            QByteArray link(4096, '\0');
            const ssize_t n = ::readlink(Native(source).constData(), link.data(), size_t(link.size()));
            if (n < 0 || ::symlink(QByteArray(link.constData(), n).constData(), partName.constData()) != 0) {
                Result.Errors << ErrorText(QStringLiteral("Can't copy the link"), source, errno);
                return false;
            }
        } else if (S_ISREG(src.st_mode)) {
            if (!CopyFile(source, part, src))
                return false;
        } else {
            Result.Errors << QStringLiteral("Can't move the special file \"%1\"").arg(source);
            return false;
        }
        // The target appears only under its final name, after the copy is complete. A replaced
        // target is swapped in by this one rename.
        if (::rename(partName.constData(), Native(target).constData()) != 0) {
            Result.Errors << ErrorText(QStringLiteral("Can't move"), source, errno);
            ::unlink(partName.constData());
            return false;
        }
        if (::unlink(Native(source).constData()) != 0) {
            // Both copies stay: the move is reported incomplete rather than losing either.
            Result.Errors << ErrorText(QStringLiteral("Can't remove"), source, errno);
            return false;
        }
        return true;
    }

    bool CopyFile(const QString& source, const QString& part, const struct stat& src) {
        // O_NOFOLLOW makes sure only the file itself is read, never a link put in its place.
        const int in = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) {
            Result.Errors << ErrorText(QStringLiteral("Can't read"), source, errno);
            return false;
        }
        // O_EXCL with mode 0600 means the part file must be new, and only the owner can read it
        // while it is written.
        const int out = ::open(Native(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0) {
            Result.Errors << ErrorText(QStringLiteral("Can't create"), part, errno);
            ::close(in);
            return false;
        }
        // Every failure after both opens closes the two descriptors and deletes the partial copy.
        auto fail = [&](const QString& what, const QString& path, int code) {
            ::close(in);
            ::close(out);
            ::unlink(Native(part).constData());
            Result.Errors << ErrorText(what, path, code);
            return false;
        };
        std::vector<char> buffer(1 << 20);
        for (;;) {
            // Checked once per 1 MiB chunk. A stop deletes the partial file before the throw
            // leaves for Run.
            if (Stop.stop_requested()) {
                ::close(in);
                ::close(out);
                ::unlink(Native(part).constData());
                ThrowStopped(TStopError::OperationCancelled);
            }
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(QStringLiteral("Can't read"), source, errno);
            }
            if (n == 0)
                break;
            // write may store fewer bytes than asked, so the rest of the chunk is written until
            // all n bytes are out. EINTR retries the same write.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out, buffer.data() + written, size_t(n - written));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail(QStringLiteral("Can't write"), part, errno);
                }
                written += w;
            }
            Progress(n);
        }
        // The source's access and modification times and permission bits are set on the copy
        // before its data is flushed.
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, src.st_mode & 07777);
        // fsync runs before the rename, so the target's name never points at data that is not yet
        // on disk.
        if (::fsync(out) != 0)
            return fail(QStringLiteral("Can't write"), part, errno);
        ::close(in);
        // close can report a delayed write error too, so a failed close drops the copy.
        if (::close(out) != 0) {
            ::unlink(Native(part).constData());
            Result.Errors << ErrorText(QStringLiteral("Can't write"), part, errno);
            return false;
        }
        return true;
    }
};

TDirMove::TResult TDirMove::Run(const QString& Source, const QString& Target, std::stop_token Stop) {
    TResult result;
    TState state{*this, result, std::move(Stop)};
    const QString source = QDir::cleanPath(QFileInfo(Source).absoluteFilePath());
    const QString target = QDir::cleanPath(QFileInfo(Target).absoluteFilePath());
    struct stat st {};
    if (!LStat(source, st)) {
        // Nothing was ever put there: moving nothing is complete once the target exists.
        result.Complete = errno == ENOENT && QDir().mkpath(target);
        if (!result.Complete)
            result.Errors << QStringLiteral("Can't use \"%1\" or \"%2\"").arg(Source, Target);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.Errors << QStringLiteral("Not a folder: \"%1\"").arg(Source);
        return result;
    }
    // A target that is the source or lies inside it would be moved into itself, so the move is
    // refused.
    if (IsSameOrInsideFolder(target, source)) {
        result.Errors << QStringLiteral("\"%1\" is inside \"%2\"").arg(Target, Source);
        return result;
    }
    if (!QDir().mkpath(target)) {
        result.Errors << QStringLiteral("Can't create \"%1\"").arg(Target);
        return result;
    }
    struct stat dst {};
    // stat follows links here, since the target may be reached through one; the source's device
    // comes from lstat above. A target that can't be read counts as another device, so copying is
    // used.
    const bool sameDevice = ::stat(Native(target).constData(), &dst) == 0 && dst.st_dev == st.st_dev;
    // Measured before anything moves, so the total stays fixed while bytes are counted up.
    state.Total = TreeSize(source);
    bool all = true;
    try {
        for (const QString& name : EntryNames(source))
            all = state.MoveEntry(source + u'/' + name, target + u'/' + name, sameDevice) && all;
    } catch (const EOperationCancelled&) {
        // A cancelled run is never complete, because all is forced to false.
        result.Cancelled = true;
        all = false;
    }
    // Complete needs every entry moved, with no error and no skip recorded anywhere in the run.
    result.Complete = all && result.Errors.isEmpty() && result.Skipped.isEmpty();
    return result;
}
