#pragma once

#include <QString>

#include <atomic>

// The core switches, kept in the roaming "Tarvenox.ini". Read once at start-up, written on each change.
class Core {
public:
    static inline bool DosBoxGUI = false;
    static inline bool UpdatesCore = true;
    static inline bool UpdatesApps = true;
    static inline bool UpdatesComponents = true;
    static inline bool CheckBrowserIntegration = true;
    // Closing the main window hides it in the tray instead of ending the program.
    static inline bool MinimizeToTray = false;
    // Files an install downloads at once; read by the install workers.
    static inline std::atomic<int> ParallelDownloads{8};
    // "Ограничение скорости загрузки" in KB/s, 0: none; read by the install workers.
    static inline std::atomic<int> DownloadSpeedLimitKB{0};
    // Stores the limit and applies it to the downloads already running.
    static void SetDownloadSpeedLimit(int KB);
    static void LoadSettings();
    static void SaveSettings();
};

// The games folder, kept in the local "Tarvenox.ini".
class Lib {
public:
    static inline QString LibraryPath;
    static inline QString DefaultLibraryPath;
    static void LoadSettings();
    static void SaveSettings();
    static QString GetPath() { return LibraryPath; }
    static void SetPath(const QString& value) { LibraryPath = value; }
    // LibraryPath + AppID + "/", with no check that it exists.
    static QString GetAppDir(const QString& AppID) { return LibraryPath + AppID + QStringLiteral("/"); }
};
