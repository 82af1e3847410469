#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;

// A program the launcher started and keeps following, with every process it starts in turn. The program
// runs in a process group of its own; the tree is the processes of that group and the descendants of known
// members (found again whenever one of them ends, so nothing polls). The processes go on when the object
// or the launcher goes. Main thread only: the ends are noticed by the event loop.
class TProcessTree : public QObject {
    Q_OBJECT
public:
    struct TStart {
        QString Program;          // a bare name is looked up in WorkingFolder, then on PATH
        QStringList Arguments;
        QString WorkingFolder;
        QStringList Environment;  // "NAME=value" on top of the launcher's own environment
        QString ErrorOutputFile;  // the program's output and error output go there (replaced); empty: inherited
    };

    // Raises EOSError with the system's code when the program cannot be started.
    explicit TProcessTree(const TStart& Start);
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

    qint64 FPid = 0;
    bool FRootEnded = false;
    bool FFinishedSent = false;
    int FExitCode = 0;
    int FExitSignal = 0;
    QHash<qint64, TMember> FMembers;
};
