/*
 * Reads free space and writability for a folder on Linux using statvfs and a test file, and passes
 * each reading to an optional hook. It also finds the nearest existing folder for a path, for
 * free-space checks on paths that do not exist yet.
 */
#include "Platform/DiskSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::mutex gHookLock;
TDiskSpaceHook gHook;

QString ErrorText(int Code) {
    return QString::fromLocal8Bit(std::strerror(Code));
}

} // namespace

bool ReadDiskSpace(const QString& Folder, TDiskSpace& Space) {
    // Reset first, so that a failure leaves only Reason set.
    Space = TDiskSpace();
    const QByteArray path = QFile::encodeName(Folder);
    struct statvfs vfs {};
    if (::statvfs(path.constData(), &vfs) != 0) {
        Space.Reason = ErrorText(errno);
        return false;
    }
    // Example: 1000 free blocks of 4096 bytes give 4096000 bytes.
    Space.Available = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    if (vfs.f_namemax > 0)
        Space.NameMax = int(vfs.f_namemax);
    Space.FileSystem = vfs.f_fsid;
    // O_TMPFILE makes no name at all; file systems without it get a named probe.
    int fd = ::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray probe = path;
        if (!probe.endsWith('/'))
            probe += '/';
        probe += ".tvx-probe-XXXXXX";
        // The named probe is deleted at once; the descriptor only proves that a file could be made
        // there.
        fd = ::mkstemp(probe.data());
        if (fd >= 0)
            ::unlink(probe.constData());
    }
    if (fd >= 0) {
        ::close(fd);
        Space.Writable = true;
    } else {
        // A folder that can't be written still returns true, with Writable false and Reason set.
        Space.Reason = ErrorText(errno);
    }
    // The hook runs under the lock, so it must not call SetDiskSpaceHook, which would block on the
    // same mutex.
    std::lock_guard lock(gHookLock);
    if (gHook)
        gHook(Folder, Space);
    return true;
}

void SetDiskSpaceHook(TDiskSpaceHook Hook) {
    std::lock_guard lock(gHookLock);
    gHook = std::move(Hook);
}

QString NearestExistingFolder(const QString& Path) {
    QString path = QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
    // Example: for "/home/u/new/sub" where only /home/u exists, the result is "/home/u". The walk
    // stops at the root, whose parent is itself.
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

qint64 FreeDiskSpace(const QString& Path) {
    struct statvfs info {};
    // Returns -1 when statvfs fails even on the nearest existing folder.
    if (statvfs(QFile::encodeName(NearestExistingFolder(Path)).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize); // f_bavail: what root keeps back is not ours
}

bool IsDiskFullError(int Code) {
    // EDQUOT counts too: a full quota stops writes just as a full disk does.
    return Code == ENOSPC || Code == EDQUOT;
}
