#pragma once

// The games the launcher started and still follows: whether one runs, stopping it, what it tells the
// user when a start fails, and the play time kept per game.

#include "Platform/ProcessTree.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>



// Every process of a game the launcher started carries this environment variable, the game's folder its
// value: a launcher started again finds its games still running by it.
extern const QString GameMarkName;
QString GameMark(const QString& Folder);

// Play time of one game, in its per-user folder ("playtime"). A session that runs is kept there too, with
// its start and the last time it was seen running (each minute and when the launcher ends): a session the
// launcher could not see end still counts up to then.
struct TPlayTime {
    qint64 TotalSeconds = 0;
    qint64 LastSeconds = 0;
    bool Recorded = false; // a session has ended since the file was made
};
TPlayTime ReadPlayTime(const QString& UserPath);
void AddPlayTime(const QString& UserPath, qint64 Seconds);
void OpenPlaySession(const QString& UserPath, const QDateTime& Started);
void SeePlaySession(const QString& UserPath);
// The start of the session that was running when the launcher ended; invalid when there is none.
QDateTime OpenPlaySessionStart(const QString& UserPath);
// Counts the session that is kept open up to the time it was last seen, and closes it.
void SettlePlaySession(const QString& UserPath);
// "2 ч 05 мин", "12 мин", "меньше минуты".
QString FormatPlayTime(qint64 Seconds);

// What the launcher tells the user about runners while no call of theirs is waiting: the windows register
// the implementation at start-up. Main thread only.
class IRunnerNotices {
public:
    virtual ~IRunnerNotices() = default;
    // A busy message that stays until HidePreparing with the same key.
    virtual void ShowPreparing(const QString& Key, const QString& Text) = 0;
    virtual void HidePreparing(const QString& Key) = 0;
    // A game that did not start or ended at once; Details holds the last lines of its error output.
    virtual void ShowStartFailure(const QString& Text, const QString& Details) = 0;
};
// Shows a start failure through the registered notices, once the current notification has returned.
void TellStartFailure(const QString& Text, const QString& Details);
// Takes ownership; replaces the one before; null removes it.
void RegisterRunnerNotices(std::unique_ptr<IRunnerNotices> Notices);
IRunnerNotices* RunnerNotices();

// A game ending this soon after its start with a failure exit code did not really start.
constexpr qint64 QuickFailureMs = 10000;

// The running games, by key. The tray and the tiles listen to Changed.
class TRunningGames : public QObject {
    Q_OBJECT
public:
    struct TGame {
        QString Title;        // shown in messages
        QString Program;      // the program the user knows the game by
        QString UserPath;     // per-user folder: play time
        QString ErrorLog;     // the file the game's error output went to
        std::unique_ptr<TProcessTree> Tree; // null while the game is being prepared
        QDateTime Started;
        bool StopRequested = false;
        std::function<void()> OnEnded; // e.g. the watcher's open watch stops
        std::function<void()> CancelPreparation; // a stop while the game is being prepared
    };

    // Started, or being prepared for its start (Tree null).
    bool IsRunning(const QString& Key) const { return FGames.count(Key) != 0; }
    QStringList Keys() const;
    QString Title(const QString& Key) const;

    // Marks a game whose start is being prepared (a Wine prefix); a second launch then brings nothing up.
    // Cancel runs when the user stops the game before it started.
    void Prepare(const QString& Key, const QString& Title, std::function<void()> Cancel = {});
    void Unprepare(const QString& Key);
    // Follows a started game until its last process ends; a quick failure is told to the user.
    void Add(const QString& Key, TGame Game);
    // Ends the game's processes (those left after a moment are killed); a game still being prepared does
    // not start.
    void Stop(const QString& Key);
    // Gives up following every game (shut-down); the games go on, and their sessions are kept open.
    void Clear();

Q_SIGNALS:
    void Changed();

private:
    void RootEnded(const QString& Key);
    void Ended(const QString& Key);
    void SeeAll();
    std::map<QString, TGame> FGames;
    QTimer* FSeenTimer = nullptr;
};

TRunningGames& RunningGameSessions();

// The last Lines lines of a text file (an error output), empty when it cannot be read.
QString LastLines(const QString& FileName, int Lines = 15);
