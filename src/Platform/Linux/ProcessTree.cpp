#include "Platform/ProcessTree.h"

#include "Platform/Linux/ShellSystem.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int PidFdOpen(qint64 Pid) {
    return int(::syscall(SYS_pidfd_open, pid_t(Pid), 0));
}

bool PidFdSignal(int PidFd, int Signal) {
    return ::syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0) == 0;
}

struct TProcStat {
    qint64 Pid = 0;
    qint64 Parent = 0;
    qint64 Group = 0;
    bool Zombie = false;
};

// Every process of the system as /proc shows it now.
QList<TProcStat> ReadProcesses() {
    QList<TProcStat> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name may hold blanks and parentheses: the fields start after the last ")".
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 4)
            continue;
        result.append({pid, fields[1].toLongLong(), fields[2].toLongLong(), fields[0] == "Z" || fields[0] == "X"});
    }
    return result;
}

} // namespace

TProcessTree::TProcessTree(const TStart& Start) {
    TSpawnOptions options;
    options.Detached = false;
    options.NewProcessGroup = true;
    options.Environment = Start.Environment;
    options.ErrorOutputFile = Start.ErrorOutputFile;
    FPid = SystemSpawn(SystemResolveProgram(Start.Program, Start.WorkingFolder), Start.Arguments, Start.WorkingFolder,
                       options);
    // The started program is our child: its end is reaped here, with its exit status.
    Follow(FPid);
    if (!FMembers.contains(FPid)) {
        int status = 0;
        if (::waitpid(pid_t(FPid), &status, WNOHANG) == pid_t(FPid))
            RootEnded(status);
    }
}

TProcessTree::~TProcessTree() {
    for (auto it = FMembers.begin(); it != FMembers.end(); ++it) {
        delete it->Notifier;
        ::close(it->PidFd);
    }
    // The program goes on; a zombie it leaves is for init once the launcher ends.
}

QString TProcessTree::ExitSignalText() const {
    return FExitSignal != 0 ? QString::fromLocal8Bit(strsignal(FExitSignal)) : QString();
}

QList<qint64> TProcessTree::Members() const {
    return FMembers.keys();
}

void TProcessTree::Follow(qint64 Pid) {
    if (FMembers.contains(Pid))
        return;
    const int fd = PidFdOpen(Pid);
    if (fd < 0)
        return; // already gone
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, Pid] { MemberEnded(Pid); });
    FMembers.insert(Pid, {fd, notifier});
}

void TProcessTree::Forget(qint64 Pid) {
    const auto it = FMembers.find(Pid);
    if (it == FMembers.end())
        return;
    it->Notifier->setEnabled(false);
    it->Notifier->deleteLater();
    ::close(it->PidFd);
    FMembers.erase(it);
}

void TProcessTree::MemberEnded(qint64 Pid) {
    Forget(Pid);
    QPointer<TProcessTree> self(this);
    if (Pid == FPid && !FRootEnded) {
        int status = 0;
        if (::waitpid(pid_t(FPid), &status, WNOHANG) == pid_t(FPid))
            RootEnded(status);
        else
            RootEnded(0);
        if (!self)
            return;
    }
    // What the ended process started may still run, now under another parent.
    Rescan();
    if (FMembers.isEmpty() && FRootEnded && !FFinishedSent) {
        FFinishedSent = true;
        if (OnFinished)
            OnFinished();
    }
}

void TProcessTree::RootEnded(int Status) {
    FRootEnded = true;
    if (WIFEXITED(Status))
        FExitCode = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
        FExitSignal = WTERMSIG(Status);
    if (OnRootFinished)
        OnRootFinished();
}

void TProcessTree::Rescan() {
    const QList<TProcStat> all = ReadProcesses();
    bool added = true;
    while (added) {
        added = false;
        for (const TProcStat& p : all) {
            if (p.Zombie || p.Pid == FPid || FMembers.contains(p.Pid))
                continue;
            if (p.Group == FPid || FMembers.contains(p.Parent)) {
                Follow(p.Pid);
                added = added || FMembers.contains(p.Pid);
            }
        }
    }
}

void TProcessTree::KillAll(int Signal) {
    Rescan();
    for (const TMember& m : std::as_const(FMembers))
        PidFdSignal(m.PidFd, Signal);
}

void TProcessTree::Terminate(int GraceMs) {
    KillAll(SIGTERM);
    QPointer<TProcessTree> self(this);
    QTimer::singleShot(GraceMs, this, [self] {
        if (self && self->Running())
            self->KillAll(SIGKILL);
    });
}
