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
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern QString gTestHome;

QString TestHome() { return gTestHome; }

QString MakeTempDir(const QString& name) {
    static std::atomic<int> counter{0};
    QString path = QStringLiteral("%1/%2-%3/").arg(gTestHome, name).arg(counter++);
    QDir().mkpath(path);
    return path;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return pred();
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
    FPort = FServer->bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QString TestHttpServer::Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

int ListenOnLoopback(int& Port, int Backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, Backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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
