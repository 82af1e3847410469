/*
 * Runs the checks made before an install on its target folders. Space and writability are read
 * from the nearest folder that exists, since the target may not exist yet. CheckTargetFolder and
 * CheckNamesFit look at one folder. CheckDiskSpace sums what several targets need per file system,
 * and CheckInstallTasksBeforeStart gathers those targets from the tasks' own checks.
 */
#include "Service/Install/DiskCheck.h"

#include "App/Paths.h"
#include "App/Settings.h"
#include "Platform/DiskSpace.h"
#include "Service/Net/HttpExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <map>

namespace {

QString WithSlash(const QString& Folder) {
    QString path = QDir::cleanPath(Folder);
    // The trailing slash makes prefix tests compare whole names: own folder "/a/b" becomes
    // "/a/b/", which "/a/bc/" does not start with.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString Shown(const QString& Folder) {
    return QDir::toNativeSeparators(QDir::cleanPath(Folder));
}

// The launcher's own folders: made whenever they are missing.
bool IsOwnFolder(const QString& Folder) {
    const QString path = WithSlash(Folder);
    for (const QString& own : {Lib::DefaultLibraryPath, LocalUserDataPath(), DownloadCachePath()})
        if (!own.isEmpty() && path.startsWith(WithSlash(own)))
            return true;
    return false;
}

TDiskSpace SpaceOf(const QString& Folder) {
    TDiskSpace space;
    const QString existing = NearestExistingFolder(Folder);
    if (!ReadDiskSpace(existing, space))
        throw EFolderUnreachable(QStringLiteral("Папка «%1» недоступна: %2").arg(Shown(existing), space.Reason));
    return space;
}

} // namespace

void CheckTargetFolder(const QString& Folder) {
    const QString folder = QDir::cleanPath(Folder);
    const QString parent = QFileInfo(folder).path();
    // The folder is refused only when it and its parent are both missing and it is not under an
    // own folder. So "/mnt/x/Games/New" passes whenever "/mnt/x/Games" exists.
    if (!QFileInfo(folder).isDir() && !QFileInfo(parent).isDir() && !IsOwnFolder(folder))
        throw EFolderUnreachable(
            QStringLiteral("Папка для установки игр «%1» недоступна: её нет на диске. Возможно, диск с ней не "
                           "подключён.\r\rПодключите диск или выберите другую папку в «Управление папками».")
                .arg(Shown(parent)));
    const TDiskSpace space = SpaceOf(folder);
    if (!space.Writable)
        throw EFolderReadOnly(QStringLiteral("В папку «%1» нельзя записать файлы: %2.\r\rВыберите другую папку "
                                             "для установки игр в «Управление папками».")
                                  .arg(Shown(NearestExistingFolder(folder)), space.Reason));
}

void CheckNamesFit(const QString& Folder, const QStringList& RelativeNames) {
    const TDiskSpace space = SpaceOf(Folder);
    for (const QString& name : RelativeNames)
        for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (QFile::encodeName(part).size() > space.NameMax)
                throw ENameTooLong(QStringLiteral("Имя файла «%1» длиннее, чем позволяет файловая система папки "
                                                  "«%2» (%3 байт). Сообщите об этом в поддержку.")
                                       .arg(name, Shown(NearestExistingFolder(Folder)))
                                       .arg(space.NameMax));
}

void CheckDiskSpace(const QList<TInstallTarget>& Targets) {
    struct TNeed {
        qint64 Bytes = 0;
        qint64 Available = -1;
        QString Folder;
    };
    std::map<quint64, TNeed> needs;
    for (const TInstallTarget& target : Targets) {
        if (target.Bytes <= 0)
            continue;
        const TDiskSpace space = SpaceOf(target.Folder);
        // Targets are keyed by file system so that folders on one disk share its free space. For
        // example, 3 GB and 2 GB on a disk with 4 GB free add up to 5 GB and fail, though each
        // alone would fit.
        TNeed& need = needs[space.FileSystem];
        need.Bytes += target.Bytes;
        need.Available = space.Available;
        if (need.Folder.isEmpty())
            need.Folder = target.Folder;
    }
    for (const auto& [fs, need] : needs)
        if (need.Available >= 0 && need.Bytes > need.Available)
            throw EDiskSpaceShort(EDiskFull::Text(need.Bytes, need.Available, Shown(NearestExistingFolder(need.Folder))));
}

void CheckInstallTasksBeforeStart(const TInstallTaskList& Tasks) {
    QList<TInstallTarget> targets;
    for (const auto& task : Tasks)
        if (task->Enabled() && task->TargetCheck()) {
            try {
                targets.append(task->TargetCheck()());
            } catch (const EInstallTargetError&) {
                throw;
            } catch (const Exception&) {
                // A broken list or a game without a folder: its task fails with that when it runs.
            }
        }
    CheckDiskSpace(targets);
}
