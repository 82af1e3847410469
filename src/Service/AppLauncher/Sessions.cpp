/*
 * Keeps play time and open play sessions in a "playtime" INI file in each game's user folder, and
 * follows running games in one process-wide list. Adding a game opens its session; while any
 * listed game has a process tree, a timer refreshes each session's Seen time once a minute. When
 * the game's processes are all gone, the session section is erased and the time from start to now
 * is added to the total. A session an earlier run left open is settled by SettlePlaySession,
 * counted only up to its last Seen time. A game that fails right after starting is reported
 * through the registered IRunnerNotices, queued to the event loop.
 */
#include "Service/AppLauncher/Sessions.h"

#include "Base/Exceptions.h"
#include "Platform/IniFile.h"
#include "Platform/ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString PlayTimeFile = QStringLiteral("playtime");
const QString PlaySection = QStringLiteral("Play");
const QString SessionSection = QStringLiteral("Session");
// How often Seen is rewritten: a launcher that dies while a game runs loses at most about one
// interval of that session.
constexpr int SeenIntervalMs = 60 * 1000;

// Stored as UTC ISO text, so a time written in one time zone reads back as the same moment in
// another.
QString TimeText(const QDateTime& Time) {
    return Time.toUTC().toString(Qt::ISODate);
}

// A missing or unparsable key gives an invalid time, which callers take as "no open session".
QDateTime ReadTime(const TIniFile& Ini, const QString& Key) {
    QDateTime t = QDateTime::fromString(Ini.ReadString(SessionSection, Key, QString()), Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime();
}

std::unique_ptr<IRunnerNotices> GNotices;

} // namespace

// Text that is not a number reads as 0; Recorded tells a stored total from a file or key that was
// never written.
TPlayTime ReadPlayTime(const QString& UserPath) {
    const TIniFile ini(UserPath + PlayTimeFile);
    TPlayTime t;
    t.TotalSeconds = ini.ReadString(PlaySection, QStringLiteral("Total"), QString()).toLongLong();
    t.LastSeconds = ini.ReadString(PlaySection, QStringLiteral("Last"), QString()).toLongLong();
    t.Recorded = !ini.ReadString(PlaySection, QStringLiteral("Total"), QString()).isEmpty();
    return t;
}

// Negative Seconds count as 0. Example: Total 300 and Seconds 125 give Total 425 and Last 125.
// Nothing is written when the folder cannot be made.
void AddPlayTime(const QString& UserPath, qint64 Seconds) {
    if (!QDir().mkpath(UserPath))
        return;
    const TPlayTime before = ReadPlayTime(UserPath);
    TIniFile ini(UserPath + PlayTimeFile);
    ini.WriteString(PlaySection, QStringLiteral("Total"), QString::number(before.TotalSeconds + qMax<qint64>(0, Seconds)));
    ini.WriteString(PlaySection, QStringLiteral("Last"), QString::number(qMax<qint64>(0, Seconds)));
}

const QString GameMarkName = QStringLiteral("TARVENOX_GAME_DIR");

// The NAME=value environment entry that tags a game's processes with its folder: Folder "/games/x"
// gives "TARVENOX_GAME_DIR=/games/x".
QString GameMark(const QString& Folder) {
    return GameMarkName + QLatin1Char('=') + Folder;
}

void OpenPlaySession(const QString& UserPath, const QDateTime& Started) {
    if (UserPath.isEmpty() || !QDir().mkpath(UserPath))
        return;
    try {
        TIniFile ini(UserPath + PlayTimeFile);
        ini.WriteString(SessionSection, QStringLiteral("Started"), TimeText(Started));
        ini.WriteString(SessionSection, QStringLiteral("Seen"), TimeText(QDateTime::currentDateTimeUtc()));
    } catch (const Exception&) {
        // The game runs all the same; only a session the launcher cannot see end would go uncounted.
    }
}

// Only an open session is refreshed, so a late timer tick cannot bring back a session that was
// already settled.
void SeePlaySession(const QString& UserPath) {
    if (UserPath.isEmpty() || !OpenPlaySessionStart(UserPath).isValid())
        return;
    try {
        TIniFile(UserPath + PlayTimeFile).WriteString(SessionSection, QStringLiteral("Seen"), TimeText(QDateTime::currentDateTimeUtc()));
    } catch (const Exception&) {
        // Counted up to the time seen before.
    }
}

QDateTime OpenPlaySessionStart(const QString& UserPath) {
    if (UserPath.isEmpty())
        return {};
    return ReadTime(TIniFile(UserPath + PlayTimeFile), QStringLiteral("Started"));
}

// The section is erased before the time is added, so a second call finds no session and adds
// nothing. Example: Started 10:00:00 and Seen 10:42:30 add 2550 seconds; a session with no Seen
// adds 0.
void SettlePlaySession(const QString& UserPath) {
    if (UserPath.isEmpty() || !QFileInfo::exists(UserPath + PlayTimeFile))
        return;
    const TIniFile ini(UserPath + PlayTimeFile);
    const QDateTime started = ReadTime(ini, QStringLiteral("Started"));
    const QDateTime seen = ReadTime(ini, QStringLiteral("Seen"));
    if (!started.isValid())
        return;
    TIniFile(UserPath + PlayTimeFile).EraseSection(SessionSection);
    AddPlayTime(UserPath, seen.isValid() ? started.secsTo(seen) : 0);
}

// Rounds down to whole minutes: 59 s gives "меньше минуты", 600 s gives "10 мин", and 3725 s is 62
// minutes, giving "1 ч 02 мин".
QString FormatPlayTime(qint64 Seconds) {
    const qint64 minutes = Seconds / 60;
    if (minutes < 1)
        return QStringLiteral("меньше минуты");
    if (minutes < 60)
        return QStringLiteral("%1 мин").arg(minutes);
    return QStringLiteral("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Replaces any earlier notices object; until one is registered, RunnerNotices returns null and
// start failures are dropped.
void RegisterRunnerNotices(std::unique_ptr<IRunnerNotices> Notices) {
    GNotices = std::move(Notices);
}

IRunnerNotices* RunnerNotices() {
    return GNotices.get();
}

void TellStartFailure(const QString& Text, const QString& Details) {
    // Queued: a message window must not open inside the notification of a process that ended.
    QMetaObject::invokeMethod(
        &RunningGameSessions(),
        [Text, Details] {
            // The notices object is looked up when the queued call runs, not when the failure was
            // found.
            if (IRunnerNotices* notices = RunnerNotices())
                notices->ShowStartFailure(Text, Details);
        },
        Qt::QueuedConnection);
}

// Reads at most the last 16 KiB, drops trailing blank lines and returns the last Lines lines
// joined by '\n'; an unreadable file gives an empty string.
QString LastLines(const QString& FileName, int Lines) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the end matters; a chatty program may have written megabytes.
    const qint64 tail = 16 * 1024;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.mid(qMax<qsizetype>(0, lines.size() - Lines)).join(QLatin1Char('\n'));
}

// ---- TRunningGames ------------------------------------------------------------------------------------

QStringList TRunningGames::Keys() const {
    // Games still being prepared, which have no process tree yet, are listed too.
    QStringList keys;
    for (const auto& g : FGames)
        keys.append(g.first);
    return keys;
}

QString TRunningGames::Title(const QString& Key) const {
    const auto it = FGames.find(Key);
    return it == FGames.end() ? QString() : it->second.Title;
}

// Replaces any entry with the same Key; Stop on this entry calls Cancel.
void TRunningGames::Prepare(const QString& Key, const QString& Title, std::function<void()> Cancel) {
    TGame game;
    game.Title = Title;
    game.CancelPreparation = std::move(Cancel);
    FGames[Key] = std::move(game);
    Q_EMIT Changed();
}

// A game whose process tree was added meanwhile is running and is kept.
void TRunningGames::Unprepare(const QString& Key) {
    const auto it = FGames.find(Key);
    if (it == FGames.end() || it->second.Tree)
        return;
    FGames.erase(it);
    Q_EMIT Changed();
}

// A valid Started (a resumed game) is kept, so play time counts from the session's real start.
// Game.Tree must not be null.
void TRunningGames::Add(const QString& Key, TGame Game) {
    if (!Game.Started.isValid())
        Game.Started = QDateTime::currentDateTimeUtc();
    TProcessTree* tree = Game.Tree.get();
    OpenPlaySession(Game.UserPath, Game.Started);
    // The timer is made on the first Add and restarted by every Add, since SeeAll stops it once no
    // game runs.
    if (!FSeenTimer) {
        FSeenTimer = new QTimer(this);
        FSeenTimer->setInterval(SeenIntervalMs);
        connect(FSeenTimer, &QTimer::timeout, this, [this] { SeeAll(); });
    }
    FSeenTimer->start();
    FGames[Key] = std::move(Game);
    // The callbacks capture the key, not the entry, so each finds the current entry or returns if
    // it is gone.
    tree->OnRootFinished = [this, Key] { RootEnded(Key); };
    tree->OnFinished = [this, Key] { Ended(Key); };
    Q_EMIT Changed();
}

// Reports only a quick failure: not stopped by the user, ended within QuickFailureMs, and a
// non-zero code, a signal or a DOSBox error line. A signal is named first, then the code, then the
// logged error.
void TRunningGames::RootEnded(const QString& Key) {
    const auto it = FGames.find(Key);
    if (it == FGames.end() || !it->second.Tree)
        return;
    TGame& g = it->second;
    const TProcessTree& tree = *g.Tree;
    if (g.StopRequested || g.Started.msecsTo(QDateTime::currentDateTimeUtc()) >= QuickFailureMs)
        return;
    // DOSBox ends with code 0 also when it could not start ("Exit to error: Can't init SDL ...").
    const bool dosboxError = LastLines(g.ErrorLog).contains(QStringLiteral("Exit to error:"));
    if (tree.ExitCode() == 0 && tree.ExitSignal() == 0 && !dosboxError)
        return;
    const QString reason = tree.ExitSignal() != 0
                               ? QStringLiteral("Программа «%1» аварийно завершилась (сигнал %2: %3).")
                                     .arg(g.Program)
                                     .arg(tree.ExitSignal())
                                     .arg(tree.ExitSignalText())
                           : tree.ExitCode() != 0
                               ? QStringLiteral("Программа «%1» завершилась сразу после запуска с кодом ошибки %2.")
                                     .arg(g.Program)
                                     .arg(tree.ExitCode())
                               : QStringLiteral("Программа «%1» сообщила об ошибке и завершилась сразу после запуска.").arg(g.Program);
    const QString text = QStringLiteral("Не удалось запустить игру «%1».\r\r%2").arg(g.Title, reason);
    TellStartFailure(text, LastLines(g.ErrorLog));
}

void TRunningGames::Ended(const QString& Key) {
    const auto it = FGames.find(Key);
    if (it == FGames.end())
        return;
    // The entry is moved out and erased before OnEnded runs, so the callback already sees the list
    // without this game.
    TGame game = std::move(it->second);
    FGames.erase(it);
    if (!game.UserPath.isEmpty() && QFileInfo::exists(game.UserPath + PlayTimeFile))
        TIniFile(game.UserPath + PlayTimeFile).EraseSection(SessionSection);
    AddPlayTime(game.UserPath, game.Started.secsTo(QDateTime::currentDateTimeUtc()));
    if (game.OnEnded)
        game.OnEnded();
    // The tree is in the middle of its own notification: it goes once that has returned.
    if (game.Tree)
        game.Tree.release()->deleteLater();
    Q_EMIT Changed();
}

void TRunningGames::Stop(const QString& Key) {
    const auto it = FGames.find(Key);
    if (it == FGames.end())
        return;
    if (!it->second.Tree) {
        // The function is copied first: cancelling erases the entry, which would destroy a
        // function that was still running.
        if (const auto cancel = it->second.CancelPreparation)
            cancel(); // takes the game off the list
        return;
    }
    // StopRequested keeps RootEnded from taking the user's stop for a failed start.
    it->second.StopRequested = true;
    it->second.Tree->Terminate();
}

// Stops the timer once no listed game has a process; preparing games alone do not keep it running.
void TRunningGames::SeeAll() {
    bool any = false;
    for (const auto& [key, game] : FGames)
        if (game.Tree) {
            SeePlaySession(game.UserPath);
            any = true;
        }
    if (!any && FSeenTimer)
        FSeenTimer->stop();
}

void TRunningGames::Clear() {
    // The sessions stay open: a launcher started again finds them running, or counts them up to now.
    SeeAll();
    if (FSeenTimer)
        FSeenTimer->stop();
    FGames.clear();
}

// Lives until the program ends; TellStartFailure queues its calls on this object, so they run in
// this object's thread.
TRunningGames& RunningGameSessions() {
    static TRunningGames games;
    return games;
}
