#pragma once

#include "TestSupport.h"

#include <httplib.h>

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

// tarvenox-server on a free loopback port, serving Content, with a database and a request log of its
// own; stopped when the object ends.
class ServerProcess {
public:
    explicit ServerProcess(const QString& content, const QStringList& extra = {}) {
        FDir = MakeTempDir(QStringLiteral("server"));
        FLog = FDir + QStringLiteral("server.log");
        // With TARVENOX_TEST_NGINX (the nginx program) clients reach the service through nginx with the
        // deployment's configuration, as a host runs it.
        const QString nginx = qEnvironmentVariable("TARVENOX_TEST_NGINX");
        QStringList args{"--content", content, "--db", FDir + "service.db", "--listen", "127.0.0.1:0"};
        if (!nginx.isEmpty()) {
            FFrontPort = FreePort();
            args << "--public-url" << QStringLiteral("http://127.0.0.1:%1").arg(FFrontPort) << "--accel-redirect"
                 << "/_tarvenox_files/";
        }
        FProcess.setStandardErrorFile(FLog);
        FProcess.start(QStringLiteral(TARVENOX_TEST_BIN_DIR "/server/tarvenox-server"), args + extra);
        WaitFor([this] {
            FProcess.waitForReadyRead(50);
            return FProcess.canReadLine() || FProcess.state() == QProcess::NotRunning;
        });
        QByteArray line = FProcess.readLine().trimmed();
        if (line.startsWith("listening on 127.0.0.1:"))
            FPort = line.mid(int(strlen("listening on 127.0.0.1:"))).toInt();
        if (!nginx.isEmpty() && FPort > 0)
            StartNginx(nginx, content);
    }
    ~ServerProcess() {
        for (QProcess* p : {&FNginx, &FProcess}) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished();
        }
    }
    // The port clients use: the service's, or nginx's in front of it.
    int Port() const { return FFrontPort ? (FNginxUp ? FFrontPort : 0) : FPort; }
    qint64 Pid() const { return FProcess.processId(); }
    QProcess& Process() { return FProcess; }
    QByteArray Log() const { return ReadFile(FLog); }
    std::unique_ptr<httplib::Client> Client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", Port());
        c->set_read_timeout(30, 0);
        return c;
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    // A memory figure of the process in KiB, e.g. "VmRSS" or "VmHWM" (the peak); -1 when unknown.
    long MemoryKiB(const QByteArray& Field) const {
        for (const QByteArray& line : ReadFile(QStringLiteral("/proc/%1/status").arg(Pid())).split('\n'))
            if (line.startsWith(Field + ":"))
                return line.mid(Field.size() + 1).trimmed().split(' ').first().toLong();
        return -1;
    }
    // Requests of one kind answered with 200 so far, e.g. "POST /api/kiv/public/event".
    int Count(const QByteArray& MethodAndPath) const {
        return int(Log().count("127.0.0.1 " + MethodAndPath + " 200"));
    }

private:
    static int FreePort() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        return port;
    }
    static bool Accepts(int port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    // The deployment's site configuration with this run's ports and folders, in an nginx of its own:
    // one process, its own prefix, temporary folders and logs.
    void StartNginx(const QString& program, const QString& content) {
        QString site = QString::fromUtf8(ReadFile(QStringLiteral(TARVENOX_NGINX_SITE)));
        site.replace(QStringLiteral("listen [::]:80;"), QString())
            .replace(QStringLiteral("listen 80;"), QStringLiteral("listen 127.0.0.1:%1;").arg(FFrontPort))
            .replace(QStringLiteral("127.0.0.1:8470"), QStringLiteral("127.0.0.1:%1").arg(FPort))
            .replace(QStringLiteral("/srv/tarvenox/content/"), QDir(content).absolutePath() + QStringLiteral("/"));
        WriteFile(FDir + "site.conf", site.toUtf8());
        QByteArray conf = "daemon off;\nmaster_process off;\npid nginx.pid;\nerror_log error.log;\n"
                          "events { worker_connections 512; }\n"
                          "http {\n include /etc/nginx/mime.types;\n default_type application/octet-stream;\n"
                          " access_log access.log;\n client_body_temp_path body;\n proxy_temp_path proxy;\n"
                          " fastcgi_temp_path fastcgi;\n uwsgi_temp_path uwsgi;\n scgi_temp_path scgi;\n"
                          " include site.conf;\n}\n";
        WriteFile(FDir + "nginx.conf", conf);
        FNginx.setProcessChannelMode(QProcess::MergedChannels);
        FNginx.setStandardOutputFile(FDir + "nginx.out");
        FNginx.start(program, {"-p", FDir, "-c", FDir + "nginx.conf", "-e", FDir + "error.log"});
        FNginxUp = WaitFor([this] { return Accepts(FFrontPort) || FNginx.state() == QProcess::NotRunning; }) &&
                   FNginx.state() != QProcess::NotRunning;
    }

    QProcess FProcess, FNginx;
    QString FDir, FLog;
    int FPort = 0, FFrontPort = 0;
    bool FNginxUp = false;
};

