/*
 * Follows a program and everything it starts on Linux: either a process spawned here in a new
 * process group, or processes found again by an environment mark. Each followed process is kept in
 * FMembers with a pidfd and a QSocketNotifier that fires when it ends. MemberEnded forgets the
 * process, reaps it, records the root's exit status, and rescans /proc for processes that now
 * belong by group, parent or mark. OnRootFinished fires when the root ends and OnFinished fires
 * once when no member remains. KillAll and Terminate signal the members through their pidfds after
 * a rescan.
 */
#include "Platform/ProcessTree.h"

#include "Platform/Linux/ShellSystem.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int PidFdOpen(qint64 Pid) {
    // Returns -1 when the process no longer exists or the call fails.
    return int(::syscall(SYS_pidfd_open, pid_t(Pid), 0));
}

bool PidFdSignal(int PidFd, int Signal) {
    // Signals through the pidfd, so a reused pid is never hit; returns false on failure.
    return ::syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0) == 0;
}

// The fields of /proc/<pid>/stat that the tree uses; Pid 0 marks a failed parse.
struct TProcStat {
    qint64 Pid = 0;
    qint64 Parent = 0;
    qint64 Group = 0;
    bool Zombie = false;
    QByteArray Name;
    qint64 StartTicks = 0; // since the system's boot
};

TProcStat ParseStat(qint64 Pid, const QByteArray& Text) {
    // The command name may hold blanks and parentheses: the fields start after the last ")".
    const qsizetype open = Text.indexOf('(');
    const qsizetype close = Text.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    // close + 2 skips ") ". Index 0 is then the state, 1 the parent, 2 the group, and 19 the start
    // time, which is the 22nd field of the whole line.
    const QList<QByteArray> fields = Text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return {};
    return {Pid,
            fields[1].toLongLong(),
            fields[2].toLongLong(),
            fields[0] == "Z" || fields[0] == "X",
            Text.mid(open + 1, close - open - 1),
            fields[19].toLongLong()};
}

// The value of the variable Name in the process's environment; null when it has none or is not ours.
QByteArray EnvironmentValue(qint64 Pid, const QByteArray& Name) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(Pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The '=' keeps "A" from matching "AB=1"; only the first entry that matches is used.
    const QByteArray prefix = Name + '=';
    for (const QByteArray& entry : file.readAll().split('\0'))
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    return {};
}

// Every process of the system as /proc shows it now.
QList<TProcStat> ReadProcesses() {
    // Processes that end between the listing and the read of their stat are skipped.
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
        const TProcStat p = ParseStat(pid, stat.readAll());
        if (p.Pid != 0)
            result.append(p);
    }
    return result;
}

// "KEY=value" gives ("KEY", "value"); no '=' or a leading '=' gives an empty pair, which Belongs
// treats as no mark.
QPair<QByteArray, QByteArray> SplitMark(const QString& Mark) {
    const QByteArray mark = Mark.toLocal8Bit();
    const qsizetype eq = mark.indexOf('=');
    return eq <= 0 ? QPair<QByteArray, QByteArray>() : qMakePair(mark.left(eq), mark.mid(eq + 1));
}

} // namespace

TProcessTree::TProcessTree(const TStart& Start) {
    TSpawnOptions options;
    options.Detached = false;
    options.NewProcessGroup = true;
    options.Environment = Start.Environment;
    options.ErrorOutputFile = Start.ErrorOutputFile;
    // The mark is inherited by every descendant that keeps the environment; SystemSpawn lets it
    // replace an inherited variable of the same name.
    if (!Start.Mark.isEmpty())
        options.Environment.append(Start.Mark);
    FMark = Start.Mark;
    FUnfollowed = Start.Unfollowed;
    FPid = SystemSpawn(SystemResolveProgram(Start.Program, Start.WorkingFolder), Start.Arguments, Start.WorkingFolder,
                       options);
    // With a new process group, the group id equals the root's pid, so descendants that stay in
    // the group belong.
    FGroups.insert(FPid);
    // The started program is our child: its end is reaped here, with its exit status.
    Follow(FPid);
    // Follow failed, so the child may already have ended: if waitpid takes it now, its status is
    // recorded at once.
    if (!FMembers.contains(FPid)) {
        int status = 0;
        if (::waitpid(pid_t(FPid), &status, WNOHANG) == pid_t(FPid)) {
            SystemReleaseChild(pid_t(FPid));
            RootEnded(status);
        }
    }
}

TProcessTree::TProcessTree(const QList<qint64>& Found, const QString& Mark, const QStringList& Unfollowed)
    : FMark(Mark), FUnfollowed(Unfollowed), FFoundAgain(true), FRootEnded(true) {
    const qint64 own = ::getpgrp();
    for (const qint64 pid : Found) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const TProcStat p = ParseStat(pid, stat.readAll());
        if (p.Pid == 0 || p.Zombie || std::any_of(FUnfollowed.cbegin(), FUnfollowed.cend(), [&](const QString& Name) {
                return p.Name.startsWith(Name.toLocal8Bit());
            }))
            continue;
        const qint64 group = ::getpgid(pid_t(pid));
        // The launcher's own group is never added, or its other processes would be followed too.
        if (group > 0 && group != own)
            FGroups.insert(group);
        Follow(pid);
    }
    // The root is one of the followed members, or the first found pid when none could be followed.
    FPid = FMembers.isEmpty() ? Found.value(0) : FMembers.keys().first();
    Rescan();
}

TProcessTree::~TProcessTree() {
    for (auto it = FMembers.begin(); it != FMembers.end(); ++it) {
        delete it->Notifier;
        ::close(it->PidFd);
    }
    // The program goes on; once it ends, the reaping of adopted orphans (or init) takes it.
    if (!FFoundAgain && !FRootEnded)
        SystemReleaseChild(pid_t(FPid));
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
    // A pidfd becomes readable when its process ends, which fires the notifier.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, Pid] { MemberEnded(Pid); });
    FMembers.insert(Pid, {fd, notifier});
}

void TProcessTree::Forget(qint64 Pid) {
    const auto it = FMembers.find(Pid);
    if (it == FMembers.end())
        return;
    // Disabled and deleted later, because Forget runs from inside this notifier's own signal.
    it->Notifier->setEnabled(false);
    it->Notifier->deleteLater();
    ::close(it->PidFd);
    FMembers.erase(it);
}

void TProcessTree::MemberEnded(qint64 Pid) {
    Forget(Pid);
    // OnRootFinished may delete the tree; self becomes null then and nothing further is touched.
    QPointer<TProcessTree> self(this);
    if (Pid == FPid && !FRootEnded) {
        int status = 0;
        // If the root was not reaped here, status 0 is recorded, which reads as exit code 0;
        // releasing the claim lets SystemReapAdoptedOrphans reap it later.
        const bool reaped = ::waitpid(pid_t(FPid), &status, WNOHANG) == pid_t(FPid);
        SystemReleaseChild(pid_t(FPid));
        RootEnded(reaped ? status : 0);
        if (!self)
            return;
    } else {
        // An orphan the launcher adopted is its child now: its end is reaped here.
        ::waitpid(pid_t(Pid), nullptr, WNOHANG);
    }
    // What the ended process started may still run, now under another parent.
    Rescan();
    if (FMembers.isEmpty() && FRootEnded && !FFinishedSent) {
        // FFinishedSent ensures that OnFinished fires only once, even if later rescans find and
        // lose members again.
        FFinishedSent = true;
        if (OnFinished)
            OnFinished();
    }
}

void TProcessTree::RootEnded(int Status) {
    FRootEnded = true;
    // A normal exit sets FExitCode; a death by signal sets FExitSignal instead, for example 15 for
    // SIGTERM.
    if (WIFEXITED(Status))
        FExitCode = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
        FExitSignal = WTERMSIG(Status);
    if (OnRootFinished)
        OnRootFinished();
}

bool TProcessTree::Belongs(qint64 Pid, qint64 Parent, qint64 Group, const QByteArray& Name) const {
    // Excluded names are matched as prefixes of the process name and win over every other rule.
    for (const QString& name : FUnfollowed)
        if (Name.startsWith(name.toLocal8Bit()))
            return false;
    // A process belongs through a followed group or a followed parent.
    if (FGroups.contains(Group) || FMembers.contains(Parent))
        return true;
    if (FMark.isEmpty())
        return false;
    // An orphan the launcher adopted (or, for a tree found again, any process) is ours by its mark alone.
    if (!FFoundAgain && Parent != qint64(::getpid()))
        return false;
    const auto [name, value] = SplitMark(FMark);
    // The mark must match exactly, by name and value, in the process's environment.
    return !name.isEmpty() && EnvironmentValue(Pid, name) == value;
}

void TProcessTree::Rescan() {
    // Reaping first keeps ended orphans from showing up as zombies in the listing below.
    SystemReapAdoptedOrphans();
    const QList<TProcStat> all = ReadProcesses();
    bool added = true;
    // Passes repeat until nothing is added, because a child can be listed before the parent that
    // makes it belong.
    while (added) {
        added = false;
        for (const TProcStat& p : all) {
            // A spawned root is never followed again once it has been forgotten.
            if (p.Zombie || (p.Pid == FPid && !FFoundAgain) || FMembers.contains(p.Pid))
                continue;
            if (Belongs(p.Pid, p.Parent, p.Group, p.Name)) {
                Follow(p.Pid);
                // Counts only when Follow really opened a pidfd.
                added = added || FMembers.contains(p.Pid);
            }
        }
    }
}

void TProcessTree::KillAll(int Signal) {
    // The rescan first catches processes started since the last one, so they are signalled too.
    Rescan();
    for (const TMember& m : std::as_const(FMembers))
        PidFdSignal(m.PidFd, Signal);
}

void TProcessTree::Terminate(int GraceMs) {
    KillAll(SIGTERM);
    QPointer<TProcessTree> self(this);
    // After GraceMs, SIGKILL goes to whatever is still running, unless the tree has been deleted
    // by then.
    QTimer::singleShot(GraceMs, this, [self] {
        if (self && self->Running())
            self->KillAll(SIGKILL);
    });
}

bool AdoptOrphanedDescendants() {
    // Makes the launcher a child subreaper: orphaned descendants are reparented to it instead of
    // init, which lets Belongs match them by Parent == getpid.
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

QHash<QString, QList<qint64>> FindMarkedProcesses(const QString& Name) {
    // Maps each value of the variable to the pids that carry it; the launcher itself is left out.
    QHash<QString, QList<qint64>> found;
    const QByteArray name = Name.toLocal8Bit();
    const qint64 self = ::getpid();
    for (const TProcStat& p : ReadProcesses()) {
        if (p.Zombie || p.Pid == self)
            continue;
        const QByteArray value = EnvironmentValue(p.Pid, name);
        if (!value.isNull())
            found[QString::fromLocal8Bit(value)].append(p.Pid);
    }
    return found;
}

QDateTime ProcessStartTime(qint64 Pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return {};
    const TProcStat p = ParseStat(Pid, stat.readAll());
    if (p.Pid == 0)
        return {};
    for (const QByteArray& line : system.readAll().split('\n'))
        if (line.startsWith("btime "))
            return QDateTime::fromSecsSinceEpoch(line.mid(6).trimmed().toLongLong() + p.StartTicks / ::sysconf(_SC_CLK_TCK),
                                                 Qt::UTC);
    return {};
}
