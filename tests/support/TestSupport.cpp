#include "TestSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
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

FullListener::FullListener(const QString& Path) : FPath(Path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = Path.toLocal8Bit();
    std::memcpy(addr.sun_path, p.constData(), size_t(qMin<qsizetype>(p.size(), sizeof addr.sun_path - 1)));
    FHandle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FHandle, 0) != 0)
        return;
    while (FHeld.size() < 1000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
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
