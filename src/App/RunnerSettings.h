#pragma once

#include <QString>

// How games are run, kept in the roaming "Tarvenox.ini" ([Runners]); component updates never touch it.
class Runners {
public:
    // The DOSBox that "dosbox" games run in: empty for the build the service serves, otherwise the
    // command of a system build found on PATH ("dosbox", "dosbox-x", "dosbox-staging").
    static inline QString DosBox;
    // One Wine prefix for every Windows game instead of one per game.
    static inline bool SharedWinePrefix = false;
    static void LoadSettings();
    static void SaveSettings();
    // The Wine prefix a game runs in, ending with "/": Wine/<key>/ or WineShared/ in the local user-data folder.
    static QString WinePrefix(const QString& AppKey);
};
