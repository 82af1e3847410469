/*
 * Replaces a file's content in a single step: bytes go to a temporary file beside the target,
 * which is synced and then renamed over it, so readers see either the old file or the new one
 * whole. Symbolic links are followed by hand first, so a link keeps pointing at the rewritten
 * target instead of being replaced by a plain file.
 */
#include "Platform/SafeFile.h"

#include "Base/Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may store fewer bytes than asked, so the loop advances by n; EINTR is retried.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Follows the links the kernel would follow when opening the name, up to its own limit.
QByteArray ResolveLinks(const QString& fileName) {
    QByteArray path = QFile::encodeName(fileName);
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // st_size is the link's length; a size of 0 falls back to PATH_MAX. The extra byte lets a
        // truncated read be detected.
        QByteArray link(qsizetype(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), link.data(), size_t(link.size()));
        // An unreadable or overlong link ends the walk and raises the error below.
        if (n <= 0 || n >= link.size())
            break;
        link.truncate(n);
        if (link.startsWith('/')) {
            path = link;
        } else {
            const qsizetype slash = path.lastIndexOf('/');
            // A relative link is read against its own folder: "dir/a" pointing to "b" gives
            // "dir/b".
            path = (slash < 0 ? QByteArray() : path.left(slash + 1)) + link;
        }
    }
    throw EInOutError(QStringLiteral("Unable to write to %1: its symbolic links do not end").arg(fileName));
}

} // namespace

QString ResolveFileLinks(const QString& fileName) {
    return QFile::decodeName(ResolveLinks(fileName));
}

void WriteFileReplacing(const QString& fileName, const QByteArray& bytes, bool privateFile) {
    // A link stays a link: the new file goes beside its target and is renamed over it.
    const QByteArray target = ResolveLinks(fileName);
    // A private file is always 0600; otherwise it keeps the target's permission bits, or gets 0666
    // minus the umask for a new file (umask 022 gives 0644).
    mode_t mode = 0600;
    if (!privateFile) {
        struct stat st;
        if (::stat(target.constData(), &st) == 0)
            mode = st.st_mode & 07777;
        else {
            // umask can only be read by setting it, so the old mask is restored at once.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }
    // The temporary file sits in the target's folder so that rename stays on one filesystem.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw EInOutError(QStringLiteral("Unable to write to %1").arg(fileName));
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close always runs, and its failure also fails the write.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        throw EInOutError(QStringLiteral("Unable to write to %1").arg(fileName));
    }
}
