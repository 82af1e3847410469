#include "Service/Updater.h"

#include "App/Paths.h"
#include "Platform/FileAttributes.h"
#include "Platform/Installation.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Updates/Checker.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool Rename(const QString& From, const QString& To) {
    return TUpdateService::RenameFile ? TUpdateService::RenameFile(From, To) : false;
}

} // namespace

TUpdateService::TRenameFunction TUpdateService::RenameFile = [](const QString& From, const QString& To) {
    return std::rename(QFile::encodeName(From).constData(), QFile::encodeName(To).constData()) == 0;
};

TUpdateService::TPackagedFunction TUpdateService::IsPackaged = [](const QString& FileName) {
    return !PlatformCanReplaceFile(FileName) || PlatformIsPackageFile(FileName);
};

QString TUpdateService::PackagedUpdateMessage(const QString& Version) {
    return QStringLiteral("Доступна новая версия «Tarveno!» (%1). Установите её через менеджер пакетов системы.")
        .arg(Version);
}

bool TUpdateService::Update(const QString& CurrentFileName) {
    TFileDownloader downloader;
    KivJson = ParseJson(downloader.Get(LauncherVersionUrl()));
    const TJSONVariantData doc = SafeJsonData(KivJson, jvObject);
    if (doc.NameIndex(QStringLiteral("version")) < 0)
        return false;
    const QString candidate = doc.MemberCopy(QStringLiteral("version")).AsString();
    TFileVersionInfo info;
    GetFileVersionInfo(CurrentFileName, info);
    if (!IsNewerVersion(candidate, info.FileVersion))
        return false;
    if (IsPackaged && IsPackaged(CurrentFileName)) {
        PackagedNewerVersion = candidate;
        return false;
    }
    UpdateCore(CurrentFileName);
    return true;
}

void TUpdateService::UpdateCore(const QString& CurrentFileName) {
    const QString newName = CurrentFileName + QStringLiteral(".new");
    const QString oldName = CurrentFileName + QStringLiteral(".delete");
    TFileDownloader downloader;
    downloader.SpeedLimited = true;
    downloader.DownloadFile(LauncherExecutableUrl(), newName);

    // An error page or a truncated answer must never take the place of the program.
    if (ReadExecutableKind(newName) != TExecutableKind::Native) {
        QFile::remove(newName);
        throw Exception(QStringLiteral("The downloaded launcher is not a program: ") + LauncherExecutableUrl());
    }
    // The new file gets the old one's permissions, so it can be started as the old one could.
    CopyPermissions(CurrentFileName, newName);

    if (!Rename(CurrentFileName, oldName))
        return; // the new file stays beside the old one; a later check downloads it again
    if (!Rename(newName, CurrentFileName))
        Rename(oldName, CurrentFileName); // the program file must always be there
}

void TUpdateService::PurgeTmpFiles(const QString& CurrentFileName) {
    const QString oldName = CurrentFileName + QStringLiteral(".delete");
    if (QFileInfo::exists(oldName))
        QFile::remove(oldName);
}
