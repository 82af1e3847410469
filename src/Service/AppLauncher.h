#pragma once

#include "Platform/Shell.h"

#include <QString>

#include <memory>
#include <stop_token>
#include <vector>

class TAppLibraryItem;
class TComponentLibraryItem;
class TProcessTree;

// Opens a file, folder or web address with the user's default program, in a normal window. Whether the
// program could be started is not reported: there is nothing the caller would do about it.
void OpenWithShell(const QString& Target);

// Starts one installed game: picks the program (the game's own or its component's), the parameter line
// and the window mode, runs the pre-launch script, makes sure the game's folder is watched and starts the
// program. Nothing waits for the game; RunningGames follows it. Main thread only.
class TAppLauncher {
public:
    explicit TAppLauncher(TAppLibraryItem* App);
    ~TAppLauncher();
    TAppLauncher(const TAppLauncher&) = delete;
    TAppLauncher& operator=(const TAppLauncher&) = delete;

    // Raises ENoComponentFoundException for a missing component, EAbort when the user cancels the
    // options dialog, EOSError when the script or the game cannot be started.
    void Launch();
    // The game's RunCmd, or the command of its single run option, or the one the user picks.
    QString SelectRunCommand();
    void RunScript(const QString& FileName);
    void RunProcess(const QString& FileName, const QString& Params, TShowMode Show, const QString& Dir);
    // Moves this launcher from the pending list to the started one.
    void MarkLaunched();
    // Hides the window with this title once it appears, from a background task that ends when the
    // window was hidden, when there is no display, or when this launcher goes.
    void HideWnd(const QString& Caption);

    TAppLibraryItem* App() const { return FApp; }
    const QString PublicKey;

private:
    // The component's program: the system's DOSBox when the settings choose it, an absolute Cmd as it
    // stands, otherwise the Cmd in the component's folder.
    QString ComponentProgram(TComponentLibraryItem& Component) const;
    QStringList WineEnvironment() const;
    // The game runs already, started by a former run of the launcher: it is followed from now on.
    bool FollowIfRunning();
    // Starts the game and follows it; records the launch only once it started.
    void StartGame(const TShellCall& Start, const QString& Program);
    // The first start of a Wine prefix: Wine prepares it (the user is told), then the game starts. A game
    // of a prefix that is being prepared waits for that preparation; a stop while waiting cancels the start.
    void PrepareWinePrefix(const QString& Prefix, const TShellCall& Start, const QString& Program);

    TAppLibraryItem* FApp;
    bool FWatchOpens = false; // a log-based game in a DOSBox that writes no log
    std::vector<std::stop_source> FHideTasks; // one per window-hiding task, stopped when this launcher goes
};

using TAppLaunchers = std::vector<std::unique_ptr<TAppLauncher>>;

// Every launcher ever made, until the program ends: those whose process has not been started (also the
// failed and cancelled ones) and those the shell accepted.
TAppLaunchers& PendingLaunchers();
TAppLaunchers& StartedLaunchers();

// Makes a launcher, keeps it pending and runs it; its errors reach the caller unchanged.
void LaunchApp(TAppLibraryItem* App);

// Windows programs have no meaning of their own on Linux: ".exe", ".cmd" and ".bat" are run through Wine,
// unless the file (looked up from Dir when relative) is a native program after all (ELF or "#!" script).
// Gives the program and parameter line to start; raises EOSError with a Russian message naming the
// program when Wine is not installed, or when a 32-bit program meets a Wine that runs only 64-bit ones.
struct TProgramCall {
    QString File;
    QString Params;
    bool Wine = false;
};
TProgramCall ResolveProgramCall(const QString& FileName, const QString& Params, const QString& Dir);

// The Wine prefix of the game's own (Wine/<key>/ in the local user-data folder), whatever the settings
// choose now; empty when there is none on disk. The shared prefix is no game's own.
QString OwnWinePrefix(const QString& AppKey);
// Removes the game's own prefix, its links to the system's folders removed and never followed. Raises
// EInOutError when it cannot be removed.
void RemoveOwnWinePrefix(const QString& AppKey);

// The window-hiding tasks still running; they end when their launcher goes or at shut-down.
int RunningHideWndTasks();

// Finds the games a former run of the launcher started that still run (their processes carry the game's
// mark) and follows them as if just started: shown running, stopped by Stop, their play time counted from
// the session's start. Sessions of games that ended meanwhile are counted up to when they were last seen.
// After the libraries are loaded; main thread.
void ResumeRunningGames();

// Start-up and shut-down of the launcher lists. DoneLaunchers stops every window-hiding task and waits
// for them, then frees the launchers.
void InitLaunchers();
void DoneLaunchers();
