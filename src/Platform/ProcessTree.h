#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;

// A program the launcher started and keeps following, with every process it starts in turn. The program
// runs in a process group of its own; the tree is the processes of that group, the descendants of known
// members and, once the launcher adopts orphans (AdoptOrphanedDescendants), every orphan that carries the
// tree's mark in its environment: a helper that left its session (setsid, a double fork) stays in. The
// tree is found again whenever one of its members ends, so nothing polls. The processes go on when the
// object or the launcher goes. Main thread only: the ends are noticed by the event loop.
class TProcessTree : public QObject {
    Q_OBJECT
public:
    struct TStart {
        QString Program;          // a bare name is looked up in WorkingFolder, then on PATH
        QStringList Arguments;
        QString WorkingFolder;
        QStringList Environment;  // "NAME=value" on top of the launcher's own environment
        QString ErrorOutputFile;  // the program's output and error output go there (replaced); empty: inherited
        QString Mark;             // "NAME=value" put into the environment: whatever carries it belongs here
        QStringList Unfollowed;   // programs left on their own even when started from the tree (their
                                  // name as the system shows it begins so), e.g. a server others share
    };

    // Raises EOSError with the system's code when the program cannot be started.
    explicit TProcessTree(const TStart& Start);
    // Follows processes that run already, found by their mark (a launcher's former run started them):
    // they, their process groups and what they start, but none of the Unfollowed. No exit code is known;
    // Pid is one of them. Running() is false when none of them is left to follow.
    TProcessTree(const QList<qint64>& Found, const QString& Mark, const QStringList& Unfollowed = {});
    ~TProcessTree() override;
    TProcessTree(const TProcessTree&) = delete;
    TProcessTree& operator=(const TProcessTree&) = delete;

    qint64 Pid() const { return FPid; }
    // Some process of the tree is alive.
    bool Running() const { return !FMembers.isEmpty() || !FRootEnded; }
    bool RootEnded() const { return FRootEnded; }
    // Of the started program, once it ended: its exit code, or the signal that ended it (0 for none).
    int ExitCode() const { return FExitCode; }
    int ExitSignal() const { return FExitSignal; }
    // The system's description of ExitSignal ("Segmentation fault"), empty when no signal ended it.
    QString ExitSignalText() const;
    QList<qint64> Members() const;
    // Asks every process of the tree to end (SIGTERM) and ends those still there after GraceMs (SIGKILL).
    void Terminate(int GraceMs = 3000);

    std::function<void()> OnRootFinished; // the started program ended
    std::function<void()> OnFinished;     // no process of the tree is left

private:
    struct TMember {
        int PidFd = -1;
        QSocketNotifier* Notifier = nullptr;
    };
    void Follow(qint64 Pid);
    void Forget(qint64 Pid);
    void MemberEnded(qint64 Pid);
    void RootEnded(int Status);
    void Rescan();
    void KillAll(int Signal);

    bool Belongs(qint64 Pid, qint64 Parent, qint64 Group, const QByteArray& Name) const;

    qint64 FPid = 0;
    QSet<qint64> FGroups;
    QString FMark;
    QStringList FUnfollowed;
    bool FFoundAgain = false;
    bool FRootEnded = false;
    bool FFinishedSent = false;
    int FExitCode = 0;
    int FExitSignal = 0;
    QHash<qint64, TMember> FMembers;
};

// Makes the launcher the adopter of its descendants whose parent ended (Linux: a child subreaper), so
// that a game's helper that daemonises is still followed. Adopted orphans that no tree claims are reaped
// as they are met. False when the system offers no such thing.
bool AdoptOrphanedDescendants();

// The running processes of this user whose environment holds a variable Name, by its value (their pids).
QHash<QString, QList<qint64>> FindMarkedProcesses(const QString& Name);

// When a running process started (UTC); invalid when it is gone.
QDateTime ProcessStartTime(qint64 Pid);
