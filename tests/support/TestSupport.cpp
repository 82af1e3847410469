/*
 * Helpers shared by the tests: folders and files under the per-process test home, a polling wait
 * that keeps the Qt event loop running, and small servers and listeners that each own their
 * sockets or child process for the life of the object. ServerProcess and the test programs build
 * on these. WaitFor is the piece most others lean on to wait for a child process or socket to get
 * ready.
 */
#include "TestSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern QString gTestHome;

QString TestHome() { return gTestHome; }

QString MakeTempDir(const QString& name) {
    static std::atomic<int> counter{0};
    // The counter makes repeated names distinct: "server" gives "<home>/server-0/", then
    // "<home>/server-1/". The trailing slash lets callers append a file name directly.
    QString path = QStringLiteral("%1/%2-%3/").arg(gTestHome, name).arg(counter++);
    QDir().mkpath(path);
    return path;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // Once the time is up, pred is checked one last time, so a condition that became true
        // during the final sleep still counts as success.
        if (timer.elapsed() > timeoutMs)
            return pred();
        // Events are processed between checks so that queued signals, process output and timers in
        // the main thread can move the condition forward.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TestHttpServer::TestHttpServer() : FServer(std::make_unique<httplib::Server>()) {
    // Stopping waits for kept-alive connections to time out; the launcher's downloader keeps its own.
    FServer->set_keep_alive_timeout(0);
    FServer->set_keep_alive_max_count(1000);
}

TestHttpServer::~TestHttpServer() {
    FServer->stop();
    if (FThread.joinable())
        FThread.join();
}

void TestHttpServer::Start() {
    // bind_to_any_port returns the port it was given. It is bound before the thread starts, so
    // Port() is valid as soon as Start returns.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // Waits until the server thread runs, so a request sent right after Start is not refused.
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QString TestHttpServer::Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

void StartHangWatchdog(int Seconds) {
    std::thread([Seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(Seconds));
        std::fprintf(stderr, "hung\n");
        // _Exit skips destructors and atexit handlers, so a deadlock in them cannot keep the
        // process alive.
        std::_Exit(2);
    }).detach();
}

int ListenOnLoopback(int& Port, int Backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 in the address, so bind picks a free one, which getsockname then reads
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, Backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // On a failure at any step the socket is closed, so the caller only owns a descriptor when
        // it gets one back.
        if (fd >= 0)
            close(fd);
        return -1;
    }
    Port = ntohs(address.sin_port);
    return fd;
}

TestXServer::TestXServer() : FProcess(std::make_unique<QProcess>()) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return;
    // Xvfb writes its display number once it accepts clients.
    FProcess->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // The display number arrives on the process's stdout, because -displayfd was given descriptor
    // 1.
    if (!WaitFor([this] { return FProcess->canReadLine() || FProcess->state() == QProcess::NotRunning; }))
        return;
    const QString number = QString::fromUtf8(FProcess->readLine()).trimmed();
    if (!number.isEmpty())
        FDisplay = QLatin1Char(':') + number;
}

TestXServer::~TestXServer() {
    // Asked to end, Xvfb removes its lock file and socket; killed, it leaves them behind.
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000))
        FProcess->kill();
    FProcess->waitForFinished();
}

FullListener::FullListener(const QString& Path) : FPath(Path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = Path.toLocal8Bit();
    // The address is zero-filled and the copy leaves its last byte untouched, so a long path is
    // cut short but still ends in a terminator.
    std::memcpy(addr.sun_path, p.constData(), size_t(qMin<qsizetype>(p.size(), sizeof addr.sun_path - 1)));
    FHandle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 keeps the queue as short as the system allows, so it fills after few
    // connects.
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FHandle, 0) != 0)
        return;
    while (FHeld.size() < 1000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // Connects continue until one fails. Only a failure with EAGAIN shows that the queue
            // is full, which is what Ready() reports.
            FReady = errno == EAGAIN;
            ::close(fd);
            return;
        }
        FHeld.push_back(fd);
    }
}

FullListener::~FullListener() {
    for (int fd : FHeld)
        ::close(fd);
    if (FHandle >= 0)
        ::close(FHandle);
    QFile::remove(FPath);
}

void FullListener::Accept() {
    const int fd = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0)
        FHeld.push_back(fd);
}

TScopedEnv::TScopedEnv(const char* Name, const QByteArray& Value)
    : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name)) {
    qputenv(Name, Value);
}

TScopedEnv::~TScopedEnv() {
    if (FHad)
        qputenv(FName, FOld);
    else
        qunsetenv(FName);
}
