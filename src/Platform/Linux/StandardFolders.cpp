/*
 * Finds the per-user XDG data, config and cache folders and the shared data folders from the
 * environment, with fixed answers for the system folder and the executable name.
 */
#include "Platform/StandardFolders.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The XDG rule: a variable that is unset, empty or relative is ignored in favour of the default under $HOME.
QString XdgFolder(const char* variable, const char* homeRelative) {
    // With XDG_CONFIG_HOME unset and HOME=/home/u/, the result is /home/u/.config; an empty string
    // comes back when HOME is empty or relative.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(homeRelative));
}

} // namespace

QString PlatformLocalAppDataFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

QString PlatformRoamingAppDataFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

QString PlatformInternetCacheFolder() {
    return XdgFolder("XDG_CACHE_HOME", ".cache");
}

QString PlatformSystemFolder() {
    return QStringLiteral("/usr/lib");
}

QStringList PlatformSharedDataFolders() {
    QStringList folders;
    // Empty and relative entries are dropped: "/opt/s::rel:/usr/share/" gives /opt/s and
    // /usr/share; if none remain, the XDG default pair is used.
    for (const QString& folder : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders << QDir::cleanPath(folder);
    if (folders.isEmpty())
        folders = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return folders;
}

QString PlatformExecutableName() {
    return QStringLiteral("tarvenox");
}
