/*
 * Reads and writes the [Runners] section of the roaming settings file, and turns the shared-prefix
 * switch into the folder a game's Wine prefix lives in. WinePrefix reads SharedWinePrefix on each
 * call, so a changed switch applies to the next game asked for.
 */
#include "App/RunnerSettings.h"

#include "App/Paths.h"
#include "Platform/IniFile.h"

#include <QDir>

namespace {

const QString Section = QStringLiteral("Runners");

QString SettingsFile() {
    return RoamingUserDataPath() + QStringLiteral("Tarvenox.ini");
}

} // namespace

void Runners::LoadSettings() {
    const TIniFile ini(SettingsFile());
    DosBox = ini.ReadString(Section, QStringLiteral("DosBox"), QString()).trimmed();
    // Only a plain command name: the setting picks one of the builds on PATH, nothing else.
    if (DosBox.contains(QLatin1Char('/')))
        DosBox.clear();
    // Any value but "shared" in any letter case, a missing one included, means one prefix per
    // game.
    SharedWinePrefix = ini.ReadString(Section, QStringLiteral("WinePrefix"), QString()).compare(QStringLiteral("shared"), Qt::CaseInsensitive) == 0;
}

void Runners::SaveSettings() {
    QDir().mkpath(RoamingUserDataPath());
    TIniFile ini(SettingsFile());
    // An empty DosBox leaves no key, which LoadSettings reads back as empty.
    if (DosBox.isEmpty())
        ini.DeleteKey(Section, QStringLiteral("DosBox"));
    else
        ini.WriteString(Section, QStringLiteral("DosBox"), DosBox);
    ini.WriteString(Section, QStringLiteral("WinePrefix"), SharedWinePrefix ? QStringLiteral("shared") : QStringLiteral("game"));
}

QString Runners::WinePrefix(const QString& AppKey) {
    if (SharedWinePrefix)
        return LocalUserDataPath() + QStringLiteral("WineShared/");
    // For key "abc" this gives the local user-data folder + "Wine/abc/".
    return LocalUserDataPath() + QStringLiteral("Wine/") + AppKey + QLatin1Char('/');
}
