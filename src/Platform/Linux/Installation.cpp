/*
 * Answers installation questions on Linux: whether the current user may replace a file, whether an
 * installed package lists a file, and where the running program lives.
 */
#include "Platform/Installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool Writable(const QString& Path) {
    // AT_EACCESS: the effective and file-system identity, which is what a rename is checked against.
    return ::faccessat(AT_FDCWD, QFile::encodeName(Path).constData(), W_OK, AT_EACCESS) == 0;
}

const QString DpkgInfoFolder = QStringLiteral("/var/lib/dpkg/info");

} // namespace

// Replacing needs write access to the folder, for the new entry, and to the file itself.
bool PlatformCanReplaceFile(const QString& FileName) {
    const QFileInfo info(FileName);
    return Writable(info.absolutePath()) && Writable(info.absoluteFilePath());
}

bool PlatformIsPackageFile(const QString& FileName) {
    // Folders such as /usr/bin are listed by many packages and belong to none.
    if (!QFileInfo(FileName).isFile())
        return false;
    // Matched byte for byte against each line of every readable "*.list" file; the path is made
    // absolute but not resolved through links.
    const QByteArray wanted = QFile::encodeName(QFileInfo(FileName).absoluteFilePath());
    const QDir info(DpkgInfoFolder);
    for (const QString& list : info.entryList({QStringLiteral("*.list")}, QDir::Files)) {
        QFile file(info.filePath(list));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (line == wanted)
                return true;
        }
    }
    return false;
}

QString PlatformRunningProgramFile() {
    // The /proc link gives the resolved program path; the Qt path is the fallback when it cannot
    // be read.
    const QString canonical = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}
