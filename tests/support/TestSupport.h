#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QProcess;

namespace httplib {
class Server;
}

// The per-process temporary home every test runs in (HOME and the XDG folders point into it).
QString TestHome();

// A fresh empty folder under the test home.
QString MakeTempDir(const QString& name = QStringLiteral("tmp"));

// Spins the main thread's event loop until pred holds or the time-out passes; returns pred's last value.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000);

// Writes bytes to a file, creating its folders.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// A TCP socket listening on 127.0.0.1 and a free port, which Port receives; -1 when none could be made.
// The caller closes it.
int ListenOnLoopback(int& Port, int Backlog = 4);

// For a child process whose failure would be a hang (a deadlock, a wait for a time-out): ends the
// process with code 2, saying "hung" on stderr, once Seconds have passed.
void StartHangWatchdog(int Seconds = 20);

// An X server of its own (Xvfb) for the life of the object. Display() is ":N", empty when Xvfb is
// missing or did not start.
class TestXServer {
public:
    TestXServer();
    ~TestXServer();
    QString Display() const { return FDisplay; }

private:
    std::unique_ptr<QProcess> FProcess;
    QString FDisplay;
};

// An HTTP server on 127.0.0.1 and a free port, run on its own thread for the life of the object.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    httplib::Server& Server() { return *FServer; }
    // Starts listening; routes must be registered before.
    void Start();
    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>"
    QString Origin() const;

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
};

// A Unix socket listener at Path that never accepts and whose queue is full: a connect gets "try
// again". Accept() takes one waiting connection, making room for one more.
class FullListener {
public:
    explicit FullListener(const QString& Path);
    ~FullListener();
    bool Ready() const { return FReady; }
    int Handle() const { return FHandle; }
    void Accept();

private:
    QString FPath;
    int FHandle = -1;
    bool FReady = false;
    std::vector<int> FHeld;
};

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const QByteArray& Value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

