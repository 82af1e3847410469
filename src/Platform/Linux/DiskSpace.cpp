#include "Platform/DiskSpace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/statvfs.h>

qint64 FreeDiskSpace(const QString& Path) {
    QString at = QFileInfo(Path).absoluteFilePath();
    for (;;) {
        struct statvfs info {};
        if (statvfs(QFile::encodeName(at).constData(), &info) == 0)
            return qint64(info.f_bavail) * qint64(info.f_frsize); // f_bavail: what root keeps back is not ours
        if (errno != ENOENT && errno != ENOTDIR)
            return -1;
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'), at.endsWith(QLatin1Char('/')) ? -2 : -1);
        if (slash < 0)
            return -1;
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
}

bool IsDiskFullError(int Code) {
    return Code == ENOSPC || Code == EDQUOT;
}
