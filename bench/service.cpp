// tarvenox-server on 127.0.0.1 under load and abuse, with the sample content. Prints:
//   kept-alive: N req/s, p99 M ms, F failed       (50 clients, each on one connection)
//   new connection each: N req/s, p99 M ms, F failed (50 clients, a connection per request)
//   300 slow clients for 60 s: normal requests N answered, F failed, slowest M ms (C slow connections cut)
//   1 GiB chunked upload: answer S after X MiB sent, peak memory M MiB
//   login storm: other requests p99 M ms (quiet Q ms) ...   (64 clients failing to log in meanwhile)
// and whether each figure meets its target.
// Usage: service [--slow-seconds N] [--only NAME]... [path of tarvenox-server]; the default server is the one
// built beside this program. NAME is one of kept-alive, new-connection, slow, upload, login-storm.

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int Connect(int port, bool blocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

class TService {
public:
    TService(const QString& server, const QString& content, const QString& dir, const QStringList& extra = {}) {
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start(server, QStringList{"--content", content, "--db", dir + "/service.db", "--listen", "127.0.0.1:0"} +
                                   extra);
        if (FProcess.waitForReadyRead(10000)) {
            QByteArray line = FProcess.readLine().trimmed();
            if (line.startsWith("listening on 127.0.0.1:"))
                FPort = line.mid(int(strlen("listening on 127.0.0.1:"))).toInt();
        }
    }
    ~TService() {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000))
            FProcess.kill();
        FProcess.waitForFinished();
    }
    int Port() const { return FPort; }
    qint64 Pid() const { return FProcess.processId(); }

private:
    QProcess FProcess;
    int FPort = 0;
};

struct TLoad {
    double PerSecond = 0, P99 = 0;
    long Failed = 0;
};

// Clients threads, Each requests; a request is a catalog read or a score report, alternately.
TLoad Load(int port, int clients, int each, bool keepAlive) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<long> failed{0};
    std::vector<std::thread> threads;
    auto start = TClock::now();
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            std::unique_ptr<httplib::Client> kept;
            for (int i = 0; i < each; ++i) {
                std::unique_ptr<httplib::Client> fresh;
                if (!kept || !keepAlive) {
                    fresh = std::make_unique<httplib::Client>("127.0.0.1", port);
                    fresh->set_keep_alive(keepAlive);
                    fresh->set_tcp_nodelay(true); // as the launcher's libcurl does
                    fresh->set_read_timeout(30, 0);
                }
                httplib::Client& c = keepAlive ? *(kept ? kept : (kept = std::move(fresh))) : *fresh;
                auto begin = TClock::now();
                httplib::Result res = (i % 2)
                    ? c.Get("/api/kiv/public/catalog")
                    : c.Post("/api/kiv/public/event/app", {{"Kiv-Signature", "bench-" + std::to_string(t)}},
                             QByteArray(R"({"a":"demo-arcade","e":"hiscore","p":)" + QByteArray::number(i) + "}")
                                 .toBase64().toStdString() + "\r\n",
                             "application/json");
                latencies[size_t(t)].push_back(Ms(TClock::now() - begin));
                if (!res || res->status != 200)
                    ++failed;
            }
        });
    for (auto& t : threads)
        t.join();
    double seconds = Ms(TClock::now() - start) / 1000;
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    TLoad r;
    r.PerSecond = double(all.size()) / seconds;
    r.P99 = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    r.Failed = failed;
    return r;
}

struct TSlow {
    long Answered = 0, Failed = 0, Cut = 0;
    double Slowest = 0;
};

// Slow clients hold connections with request heads that never end (a header line every two seconds,
// a new connection when one is cut) while a normal client asks for the catalog four times a second.
TSlow Slow(int port, int clients, int seconds) {
    TSlow r;
    std::atomic<bool> done{false};
    std::thread normal([&] {
        while (!done) {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30, 0);
            auto begin = TClock::now();
            auto res = c.Get("/api/kiv/public/catalog");
            r.Slowest = std::max(r.Slowest, Ms(TClock::now() - begin));
            if (res && res->status == 200)
                ++r.Answered;
            else
                ++r.Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    struct TClient {
        int Fd = -1;
        int Lines = 0;
    };
    std::vector<TClient> slow(static_cast<size_t>(clients));
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    while (TClock::now() < end) {
        for (auto& s : slow) {
            if (s.Fd >= 0) {
                // Cut off: the service answered or closed.
                char buffer[512];
                ssize_t n = recv(s.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n > 0) || (n < 0 && errno != EAGAIN)) {
                    close(s.Fd);
                    s.Fd = -1;
                    ++r.Cut;
                }
            }
            if (s.Fd < 0) {
                s.Fd = Connect(port, false);
                s.Lines = 0;
                if (s.Fd < 0)
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the connect finish
                static const char head[] = "GET /api/kiv/public/catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                send(s.Fd, head, sizeof head - 1, MSG_NOSIGNAL);
            } else {
                std::string line = "X-Slow-" + std::to_string(s.Lines++) + ": 1\r\n";
                send(s.Fd, line.data(), line.size(), MSG_NOSIGNAL);
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    done = true;
    normal.join();
    for (auto& s : slow)
        if (s.Fd >= 0)
            close(s.Fd);
    return r;
}

struct TUpload {
    int Status = 0;
    double SentMiB = 0;
    long PeakKiB = 0;
};

// One POST with a chunked body of 1 GiB in chunks of 1 MiB, sent until the service stops taking it.
TUpload Upload(int port, qint64 pid) {
    TUpload r;
    int fd = Connect(port, true);
    if (fd < 0)
        return r;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<long> sent{0};
    std::thread sender([&] {
        std::string head = "POST /api/kiv/public/event HTTP/1.1\r\nHost: 127.0.0.1\r\nKiv-Signature: bench\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
        if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size()))
            return;
        const std::string chunk = "100000\r\n" + std::string(1 << 20, 'A') + "\r\n";
        for (int i = 0; i < 1024; ++i) {
            ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            if (n != ssize_t(chunk.size()))
                return;
        }
        send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    });
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(n));
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) == 0)
        r.Status = atoi(answer.c_str() + 9);
    r.SentMiB = double(sent) / (1 << 20);
    r.PeakKiB = PeakKiB(pid);
    return r;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// One client asks for a game's file list and the catalog in turn on a kept-alive connection, as a
// launcher does: Count requests, or fewer when a minute is not enough. The latency of each.
std::vector<double> Probe(int port, int count, long& failed) {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(30, 0);
    std::vector<double> latencies;
    const auto end = TClock::now() + std::chrono::minutes(1);
    for (int i = 0; i < count && TClock::now() < end; ++i) {
        auto begin = TClock::now();
        auto res = c.Get(i % 2 ? "/api/kiv/public/catalog" : "/cdn/meta/apps/demo-dos.json");
        latencies.push_back(Ms(TClock::now() - begin));
        if (!res || res->status != 200)
            ++failed;
    }
    return latencies;
}

struct TStorm {
    std::vector<double> Quiet, Storm;
    long Failed = 0, Logins = 0, Refused = 0, Slowed = 0, Busy = 0, Other = 0;
};

// The probe alone, then again while Clients clients keep logging in to the demo account with a wrong
// password, each on its own connection and at once after each answer.
TStorm LoginStorm(int port, int clients) {
    TStorm r;
    long warmUp = 0;
    Probe(port, 100, warmUp); // the first file list hashes the files
    r.Quiet = Probe(port, 2000, r.Failed);
    std::atomic<bool> done{false};
    std::atomic<long> answers{0}, refused{0}, slowed{0}, busy{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            c.set_read_timeout(30, 0);
            const std::string body = R"({"user":"demo","password":"wrong-)" + std::to_string(t) + "\"}";
            while (!done) {
                auto res = c.Post("/api/kiv/login", body, "application/json");
                ++answers;
                int status = res ? res->status : 0;
                ++(status == 403 ? refused : status == 429 ? slowed : status == 503 ? busy : other);
            }
        });
    // The probe starts once the storm is under way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r.Storm = Probe(port, 2000, r.Failed);
    done = true;
    for (auto& t : threads)
        t.join();
    r.Logins = answers;
    r.Refused = refused;
    r.Slowed = slowed;
    r.Busy = busy;
    r.Other = other;
    return r;
}

const char* Verdict(bool ok) { return ok ? "meets the target" : "MISSES the target"; }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Output piped into a program that stops reading must not end this one before it stops its services.
    signal(SIGPIPE, SIG_IGN);
    int slowSeconds = 60;
    QStringList only;
    QString server = QCoreApplication::applicationDirPath() + "/../server/tarvenox-server";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--slow-seconds") == 0 && i + 1 < argc)
            slowSeconds = std::max(1, atoi(argv[++i]));
        else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only << QString::fromLocal8Bit(argv[++i]);
        else
            server = QString::fromLocal8Bit(argv[i]);
    }
    auto wanted = [&](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    const QString content = QCoreApplication::applicationDirPath() + "/../sample-content";
    if (!QFileInfo::exists(server) || !QFileInfo::exists(content)) {
        std::fprintf(stderr, "service: build tarvenox-server and sample-content first\n");
        return 1;
    }
    QTemporaryDir dir;
    bool allMet = true;
    if (wanted("kept-alive") || wanted("new-connection") || wanted("slow")) {
        TService service(server, content, dir.path());
        if (service.Port() <= 0) {
            std::fprintf(stderr, "service: tarvenox-server did not start\n");
            return 1;
        }
        for (bool keep : {true, false}) {
            if (!wanted(keep ? "kept-alive" : "new-connection"))
                continue;
            TLoad l = Load(service.Port(), 50, keep ? 200 : 100, keep);
            bool ok = l.Failed == 0 && l.P99 < 100;
            allMet = allMet && ok;
            std::printf("%-22s %7.0f req/s, p99 %6.1f ms, %ld failed (target: 0 failed, p99 < 100 ms: %s)\n",
                        keep ? "kept-alive:" : "new connection each:", l.PerSecond, l.P99, l.Failed, Verdict(ok));
            std::fflush(stdout);
        }
        if (wanted("slow")) {
            TSlow s = Slow(service.Port(), 300, slowSeconds);
            bool ok = s.Failed == 0 && s.Answered > 0 && s.Slowest < 1000;
            allMet = allMet && ok;
            std::printf("300 slow clients for %d s: normal requests %ld answered, %ld failed, slowest %.1f ms, "
                        "%ld slow connections cut (target: all answered in < 1 s: %s)\n",
                        slowSeconds, s.Answered, s.Failed, s.Slowest, s.Cut, Verdict(ok));
            std::fflush(stdout);
        }
    }
    if (wanted("upload")) {
        // A fresh service, so that its peak memory is the upload's.
        TService service(server, content, dir.path());
        TUpload u = Upload(service.Port(), service.Pid());
        bool ok = u.Status == 413 && u.PeakKiB > 0 && u.PeakKiB < 100 * 1024;
        allMet = allMet && ok;
        std::printf("1 GiB chunked upload: answer %d after %.1f MiB sent, peak memory %.1f MiB "
                    "(target: refused, < 100 MiB: %s)\n",
                    u.Status, u.SentMiB, double(u.PeakKiB) / 1024, Verdict(ok));
        std::fflush(stdout);
    }
    if (wanted("login-storm")) {
        // A fresh service with the demo account, whose password the storm keeps getting wrong.
        TService service(server, content, dir.path(), {"--seed-demo-user"});
        TStorm s = LoginStorm(service.Port(), 64);
        const double quiet = Percentile(s.Quiet, 0.99), storm = Percentile(s.Storm, 0.99);
        // Below a millisecond the figures are mostly the machine's noise.
        bool ok = s.Failed == 0 && storm <= 2 * std::max(quiet, 1.0);
        allMet = allMet && ok;
        std::printf("login storm: other requests p99 %.1f ms (quiet %.1f ms), median %.1f ms (quiet %.1f ms), "
                    "slowest %.1f ms, %ld failed; 64 clients failing to log in got %ld answers (403: %ld, 429: %ld, "
                    "503: %ld, other: %ld) (target: p99 within 2x of quiet, 2 ms at least: %s)\n",
                    storm, quiet, Percentile(s.Storm, 0.5), Percentile(s.Quiet, 0.5), Percentile(s.Storm, 1.0),
                    s.Failed, s.Logins, s.Refused, s.Slowed, s.Busy, s.Other, Verdict(ok));
    }
    return allMet ? 0 : 2;
}
