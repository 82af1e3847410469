/*
 * Starts programs on Linux. SystemSpawn builds argv and the environment before fork, runs the
 * child in a new group or detached by a double fork, and returns exec failures through a
 * close-on-exec pipe as OSError. A set of claimed child pids, guarded by GChildLock, keeps
 * SystemReapAdoptedOrphans from reaping children that a caller still waits for. Shell open, shell
 * start and elevated runs all go through SystemSpawn.
 */
#include "Platform/Linux/ShellSystem.h"
#include "Platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

extern char** environ;

// A bare name is looked up in the working folder first, then on PATH, as the Windows shell does.
QString SystemResolveProgram(const QString& File, const QString& WorkingFolder) {
    // An empty name is returned unchanged.
    if (File.isEmpty())
        return File;
    if (!File.contains(QLatin1Char('/'))) {
        if (!WorkingFolder.isEmpty()) {
            const QString local = QDir(WorkingFolder).filePath(File);
            if (QFileInfo(local).isFile())
                return QFileInfo(local).absoluteFilePath();
        }
        const QString found = QStandardPaths::findExecutable(File);
        // A name found nowhere stays bare; execv does not search PATH, so it then fails with
        // ENOENT and the error comes back through SystemSpawn's pipe.
        return found.isEmpty() ? File : found;
    }
    if (QDir::isRelativePath(File) && !WorkingFolder.isEmpty())
        return QFileInfo(QDir(WorkingFolder).filePath(File)).absoluteFilePath();
    return QFileInfo(File).absoluteFilePath();
}

namespace {

void WriteErrno(int fd, int code) {
    // Other write errors are ignored: the child exits right after.
    while (::write(fd, &code, sizeof code) < 0 && errno == EINTR) {
    }
}

// The children some caller waits for: the reaping of adopted orphans must not take their exit status.
std::mutex GChildLock;
std::set<pid_t> GClaimedChildren;

void WaitClaimed(pid_t Pid) {
    // Blocks until the child ends, retrying EINTR, then drops its claim.
    while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SystemReleaseChild(Pid);
}

} // namespace

void SystemReleaseChild(pid_t Pid) {
    const std::lock_guard<std::mutex> lock(GChildLock);
    GClaimedChildren.erase(Pid);
}

void SystemReapAdoptedOrphans() {
    // The lock keeps a child that SystemSpawn has just forked, but not yet claimed, from being
    // reaped here.
    const std::lock_guard<std::mutex> lock(GChildLock);
    const pid_t own = ::getpgrp();
    QByteArray children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Each thread lists the children it started, so every task's list is read.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task) + QStringLiteral("/children"));
        if (list.open(QIODevice::ReadOnly))
            children += list.readAll() + ' ';
    }
    for (const QByteArray& word : children.split(' ')) {
        const pid_t pid = pid_t(word.toLongLong());
        if (pid <= 0 || GClaimedChildren.count(pid) != 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Children in the launcher's own group are its own helpers' (QProcess reaps those itself).
        if (fields.size() > 2 && fields[0] == "Z" && fields[2].toLongLong() != own)
            ::waitpid(pid, nullptr, WNOHANG);
    }
}

pid_t SystemSpawn(const QString& Program, const QStringList& Arguments, const QString& WorkingFolder,
                  const TSpawnOptions& Options) {
    // Whatever a former start left to the launcher goes now.
    SystemReapAdoptedOrphans();
    const bool Detached = Options.Detached;
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls are allowed.
    const QByteArray program = QFile::encodeName(Program);
    std::vector<QByteArray> args;
    args.push_back(program);
    for (const QString& a : Arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(WorkingFolder);

    // The launcher's environment with the additions; a name given again replaces the inherited value.
    std::vector<QByteArray> env;
    std::vector<char*> envp;
    // With no additions, envp stays empty and the child inherits the environment through execv.
    if (!Options.Environment.isEmpty()) {
        QStringList names;
        for (const QString& e : Options.Environment)
            names.append(e.section(QLatin1Char('='), 0, 0) + QLatin1Char('='));
        for (char** e = environ; *e; ++e) {
            const QString entry = QString::fromLocal8Bit(*e);
            if (std::none_of(names.cbegin(), names.cend(), [&](const QString& n) { return entry.startsWith(n); }))
                env.emplace_back(*e);
        }
        for (const QString& e : Options.Environment)
            env.push_back(e.toLocal8Bit());
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    int errFd = -1;
    int nullFd = -1;
    if (!Options.ErrorOutputFile.isEmpty()) {
        // Opened close-on-exec, so only the copies made by dup2 survive into the program.
        errFd = ::open(QFile::encodeName(Options.ErrorOutputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFd < 0)
            throw OSError(errno);
        nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const auto closeFiles = [&] {
        if (errFd >= 0)
            ::close(errFd);
        if (nullFd >= 0)
            ::close(nullFd);
    };

    int fds[2];
    // A successful exec closes the write end, so the parent reads 0 bytes; a failure sends errno
    // instead.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int e = errno;
        closeFiles();
        throw OSError(e);
    }

    // Held across fork until the pid is inserted, so the new child cannot be reaped before it is
    // claimed.
    std::unique_lock<std::mutex> claim(GChildLock);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Detached: the first child exits at once and the grandchild runs the program, so the
        // program is never the launcher's child.
        if (Detached) {
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                WriteErrno(fds[1], errno);
                ::_exit(127);
            }
            if (grandchild > 0)
                ::_exit(0);
        }
        if (Detached)
            ::setsid();
        else if (Options.NewProcessGroup)
            ::setpgid(0, 0);
        if (errFd >= 0) {
            // A followed program writes nothing into the launcher's own output, and reads nothing from
            // its input: helpers it leaves running (Wine's) would otherwise hold them open.
            ::dup2(errFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            if (nullFd >= 0)
                ::dup2(nullFd, STDIN_FILENO);
        }
        // The signal mask and SIGPIPE's disposition survive exec, so the program starts with none
        // blocked and the default action.
        sigset_t all;
        ::sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
            WriteErrno(fds[1], errno);
            ::_exit(127);
        }
        if (envp.empty())
            ::execv(program.constData(), argv.data());
        else
            ::execve(program.constData(), argv.data(), envp.data());
        WriteErrno(fds[1], errno);
        ::_exit(127);
    }
    // Saved before any other call can change errno.
    const int forkError = errno;
    if (pid > 0)
        GClaimedChildren.insert(pid);
    claim.unlock();
    ::close(fds[1]);
    closeFiles();
    if (pid < 0) {
        ::close(fds[0]);
        throw OSError(forkError);
    }
    // The intermediate child is reaped first; the read below still waits until the grandchild's
    // exec closes its copy of the pipe.
    if (Detached)
        WaitClaimed(pid);
    int code = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    // A full errno means chdir, fork or exec failed; a non-detached child has then exited with 127
    // and is reaped before the throw.
    if (n == ssize_t(sizeof code)) {
        if (!Detached)
            WaitClaimed(pid);
        throw OSError(code);
    }
    // For a detached start the only pid known here is the intermediate child's, so 0 is returned.
    return Detached ? 0 : pid;
}


EOSError OSError(int Code) {
    // The message carries the code and the system's text for it.
    return EOSError(QStringLiteral("System Error.  Code: %1.\r\n%2").arg(Code).arg(SystemErrorText(Code)),
                    Code);
}

bool SystemShellOpen(const QString& Target) {
    // xdg-open would read a leading "-" as an option.
    const QString target = Target.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + Target : Target;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || target.isEmpty())
        return false;
    try {
        SystemSpawn(opener, {target}, QString(), {});
        return true;
    } catch (const EOSError&) {
        return false;
    }
}

void SystemShellStart(const QString& File, const QStringList& Arguments, const QString& WorkingFolder,
                      TShowMode, const QStringList& Environment) {
    // An empty name fails like a missing file.
    if (File.isEmpty())
        throw OSError(ENOENT);
    TSpawnOptions options;
    options.Environment = Environment;
    SystemSpawn(SystemResolveProgram(File, WorkingFolder), Arguments, WorkingFolder, options);
}

bool PlatformRunsAsAdministrator() {
    return ::geteuid() == 0;
}

void SystemRunElevatedAndWait(const QString& File, const QStringList& Arguments) {
    if (File.isEmpty())
        throw OSError(ENOENT);
    QString program = SystemResolveProgram(File, QString());
    QStringList arguments = Arguments;
    // Root runs the program directly; anyone else goes through pkexec with the program as its
    // first argument.
    if (!PlatformRunsAsAdministrator()) {
        // pkexec wants the program's full path.
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            throw OSError(ENOENT);
        arguments.prepend(program);
        program = pkexec;
    }
    TSpawnOptions options;
    options.Detached = false;
    options.NewProcessGroup = false;
    // Blocks until the program, or pkexec, has ended.
    WaitClaimed(SystemSpawn(program, arguments, QString(), options));
}
